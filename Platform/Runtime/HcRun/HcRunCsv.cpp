#include "HcRunCsv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace HcRun
{
namespace
{
const char kByteOrderMark[] = "\xEF\xBB\xBF";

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

bool EqualsIgnoringCase(const char* text, size_t length, const char* word)
{
    if (std::strlen(word) != length)
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != word[i])
            return false;
    }
    return true;
}

constexpr uint64_t kSignBit = 0x8000000000000000ull;
constexpr uint64_t kExponentBits = 0x7FF0000000000000ull;
constexpr uint64_t kMantissaBits = 0x000FFFFFFFFFFFFFull;
// The NaN that arithmetic makes: only the quiet bit of the mantissa set.
constexpr uint64_t kQuietNan = 0x0008000000000000ull;

uint64_t BitsOf(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double FromBits(uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// "nan(0x...)": a NaN by its mantissa bits, which must make it a NaN.
bool ParseNanPayload(const char* begin, const char* end, uint64_t& mantissa)
{
    const char* digits = begin + 4;   // after "nan("
    if (end - begin < 8 || !EqualsIgnoringCase(begin, 4, "nan(") || end[-1] != ')' || digits[0] != '0' ||
        (digits[1] != 'x' && digits[1] != 'X'))
        return false;
    std::from_chars_result parsed = std::from_chars(digits + 2, end - 1, mantissa, 16);
    return parsed.ec == std::errc() && parsed.ptr == end - 1 && mantissa != 0 && mantissa <= kMantissaBits;
}

// std::errc() when the whole text is one number; result_out_of_range when it is one beyond the
// range of a double (overflow, or a number other than 0 that rounds to 0); else invalid_argument.
std::errc ReadNumber(const std::string& text, double& value)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    bool negative = false;
    if (begin != end && (*begin == '+' || *begin == '-'))
    {
        negative = *begin == '-';
        ++begin;
    }
    if (begin == end || *begin == '+' || *begin == '-')
        return std::errc::invalid_argument;
    uint64_t mantissa = 0;
    if (ParseNanPayload(begin, end, mantissa))
    {
        value = FromBits((negative ? kSignBit : 0) | kExponentBits | mantissa);
        return std::errc();
    }
    std::chars_format format = std::chars_format::general;
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X'))
    {
        format = std::chars_format::hex;
        begin += 2;
        if (*begin == '-')
            return std::errc::invalid_argument;
    }
    double parsed = 0.0;
    std::from_chars_result result = std::from_chars(begin, end, parsed, format);
    if (result.ptr != end)
        return std::errc::invalid_argument;
    if (result.ec != std::errc())
        return result.ec;
    value = FromBits(BitsOf(parsed) | (negative ? kSignBit : 0));
    return std::errc();
}
}  // namespace

bool ParseNumber(const std::string& text, double& value) { return ReadNumber(text, value) == std::errc(); }

bool IsNumberLike(const std::string& text)
{
    size_t at = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    if (at < text.size() && text[at] >= '0' && text[at] <= '9')
        return true;
    if (at + 1 < text.size() && text[at] == '.' && text[at + 1] >= '0' && text[at + 1] <= '9')
        return true;
    const char* word = text.c_str() + at;
    const size_t length = text.size() - at;
    return EqualsIgnoringCase(word, length, "inf") || EqualsIgnoringCase(word, length, "infinity") ||
           EqualsIgnoringCase(word, length, "nan") || (length > 4 && EqualsIgnoringCase(word, 4, "nan("));
}

std::string FormatNumber(double value)
{
    const uint64_t bits = BitsOf(value);
    if ((bits & kExponentBits) == kExponentBits && (bits & kMantissaBits) != 0 && (bits & kMantissaBits) != kQuietNan)
    {
        // A NaN with a payload of its own keeps it.
        char text[32];
        std::snprintf(text, sizeof text, "%snan(0x%" PRIX64 ")", (bits & kSignBit) != 0 ? "-" : "",
                      bits & kMantissaBits);
        return text;
    }
    // Shortest form that reads back exactly, plain or with an exponent, whichever is shorter.
    char text[40];
    std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

bool ParseCsv(std::istream& in, CSignal& signal, std::string& error)
{
    signal = CSignal();
    std::string line;
    size_t lineNumber = 0;
    bool first = true;
    while (true)
    {
        ++lineNumber;
        // One line at most kMaxCsvLine characters long, without its line end.
        line.clear();
        bool ended = false;
        for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get())
        {
            ended = true;
            if (c == '\n')
                break;
            if (line.size() == kMaxCsvLine)
            {
                error = "line " + std::to_string(lineNumber) + ": longer than " + std::to_string(kMaxCsvLine) +
                        " characters";
                return false;
            }
            line += static_cast<char>(c);
        }
        if (!ended)
            break;
        std::string trimmed = Trim(line);
        // A byte-order mark before the first line with anything on it (which is where the
        // header is written back) is no part of that line.
        while (first && trimmed.compare(0, 3, kByteOrderMark) == 0)
            trimmed = Trim(trimmed.substr(3));
        if (trimmed.empty())
            continue;
        std::vector<std::string> fields = SplitFields(trimmed);
        // A header's cells are names (or empty), never numbers: a first line with anything
        // like a number in it is a row of samples.
        if (first)
        {
            first = false;
            bool names = false;
            bool numbers = false;
            for (const std::string& field : fields)
            {
                names = names || !field.empty();
                numbers = numbers || IsNumberLike(field);
            }
            if (names && !numbers)
            {
                signal.header = trimmed;
                continue;
            }
        }
        std::vector<double> row;
        for (const std::string& field : fields)
        {
            double value = 0.0;
            std::errc read = ReadNumber(field, value);
            if (read != std::errc())
            {
                error = "line " + std::to_string(lineNumber) + ": " +
                        (read == std::errc::result_out_of_range ? "'" + field + "' is beyond the range of a double"
                                                                : "not a row of numbers: '" + trimmed + "'");
                return false;
            }
            row.push_back(value);
        }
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

bool ParseCsv(const std::string& text, CSignal& signal, std::string& error)
{
    std::istringstream in(text);
    return ParseCsv(in, signal, error);
}

bool ReadCsv(const std::string& path, CSignal& signal, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        error = "cannot read " + path;
        return false;
    }
    if (!ParseCsv(file, signal, error))
    {
        error = path + ": " + error;
        return false;
    }
    if (file.bad())
    {
        error = "cannot read " + path;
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

namespace
{
// 0, or the error number of what failed.
int WriteAll(int descriptor, const std::string& text)
{
    size_t written = 0;
    while (written < text.size())
    {
        ssize_t step = ::write(descriptor, text.data() + written, text.size() - written);
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return step < 0 ? errno : EIO;
        written += static_cast<size_t>(step);
    }
    return 0;
}

int WriteAndClose(int descriptor, const std::string& text)
{
    int failure = WriteAll(descriptor, text);
    if (::close(descriptor) != 0 && failure == 0)
        failure = errno;
    return failure;
}

// Into a new file beside the target, which then takes the target's name: a reader never sees
// half a file, and a failed write leaves the old one.
int WriteReplacing(const std::string& path, const std::string& text)
{
    // A name of our own: an existing file or link of that name is never written through.
    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt)
    {
        temporary = path + ".partial." + std::to_string(getpid()) + "." + std::to_string(attempt);
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST)
            return errno;
    }
    if (descriptor < 0)
        return EEXIST;
    int failure = WriteAndClose(descriptor, text);
    if (failure == 0 && std::rename(temporary.c_str(), path.c_str()) != 0)
        failure = errno;
    if (failure != 0)
        std::remove(temporary.c_str());
    return failure;
}

// Through a link, or to a device or a pipe, as the output is.
int WriteThrough(const std::string& path, const std::string& text)
{
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return descriptor < 0 ? errno : WriteAndClose(descriptor, text);
}
}  // namespace

bool WriteCsv(const std::string& path, const CSignal& signal, std::string& error)
{
    const std::string text = FormatCsv(signal);
    struct stat info;
    const bool existsUnlikeAFile = ::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
    int failure = existsUnlikeAFile ? WriteThrough(path, text) : WriteReplacing(path, text);
    if (failure != 0)
    {
        error = "cannot write " + path + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

}  // namespace HcRun
