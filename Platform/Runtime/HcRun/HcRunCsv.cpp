#include "HcRunCsv.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace HcRun
{
namespace
{
std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return std::string();
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::vector<std::string> SplitFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (true)
    {
        size_t comma = line.find(',', start);
        fields.push_back(Trim(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return fields;
}
}  // namespace

bool ParseNumber(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    double parsed = std::strtod(begin, &end);
    if (end != begin + text.size() || errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

std::string FormatNumber(double value)
{
    // Shortest form that reads back exactly, plain or with an exponent, whichever is shorter.
    char text[40];
    std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

bool ParseCsv(const std::string& text, CSignal& signal, std::string& error)
{
    signal = CSignal();
    std::istringstream lines(text);
    std::string line;
    size_t lineNumber = 0;
    bool first = true;
    while (std::getline(lines, line))
    {
        ++lineNumber;
        std::string trimmed = Trim(line);
        if (trimmed.empty())
            continue;
        std::vector<std::string> fields = SplitFields(trimmed);
        std::vector<double> row;
        bool numeric = true;
        for (const std::string& field : fields)
        {
            double value = 0.0;
            if (!ParseNumber(field, value))
            {
                numeric = false;
                break;
            }
            row.push_back(value);
        }
        if (!numeric)
        {
            if (first)
            {
                signal.header = trimmed;
                first = false;
                continue;
            }
            error = "line " + std::to_string(lineNumber) + ": not a row of numbers: '" + trimmed + "'";
            return false;
        }
        first = false;
        if (!signal.rows.empty() && row.size() != signal.rows[0].size())
        {
            error = "line " + std::to_string(lineNumber) + ": " + std::to_string(row.size()) + " columns, the rows before have " +
                    std::to_string(signal.rows[0].size());
            return false;
        }
        signal.rows.push_back(row);
    }
    if (signal.rows.empty())
    {
        error = "no samples";
        return false;
    }
    if (!signal.header.empty() && SplitFields(signal.header).size() != signal.rows[0].size())
    {
        error = "the header names " + std::to_string(SplitFields(signal.header).size()) + " columns, the rows have " +
                std::to_string(signal.rows[0].size());
        return false;
    }
    return true;
}

bool ReadCsv(const std::string& path, CSignal& signal, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (!ParseCsv(text.str(), signal, error))
    {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::string FormatCsv(const CSignal& signal)
{
    std::string text;
    if (!signal.header.empty())
        text += signal.header + "\n";
    for (const std::vector<double>& row : signal.rows)
    {
        for (size_t i = 0; i < row.size(); ++i)
        {
            if (i != 0)
                text += ",";
            text += FormatNumber(row[i]);
        }
        text += "\n";
    }
    return text;
}

bool WriteCsv(const std::string& path, const CSignal& signal, std::string& error)
{
    std::string temporary = path + ".partial";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file)
        {
            error = "cannot write " + path;
            return false;
        }
        file << FormatCsv(signal);
        file.flush();
        if (!file)
        {
            file.close();
            std::remove(temporary.c_str());
            error = "cannot write " + path;
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace HcRun
