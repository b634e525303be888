// Signals as CSV files: one row per sample, one column per channel, numbers only, with an
// optional header line.
#pragma once

#include <string>
#include <vector>

namespace HcRun
{

struct CSignal
{
    std::string header;                    // the header line as read, empty when none
    std::vector<std::vector<double>> rows;  // rows[sample][channel]

    size_t Channels() const { return rows.empty() ? 0 : rows[0].size(); }
};

// False with a message naming the line when the text is not such a table.
bool ParseCsv(const std::string& text, CSignal& signal, std::string& error);
bool ReadCsv(const std::string& path, CSignal& signal, std::string& error);
// Written whole or not at all: into a temporary file beside the target, then renamed.
bool WriteCsv(const std::string& path, const CSignal& signal, std::string& error);
std::string FormatCsv(const CSignal& signal);

// The shortest text that reads back as the same double.
std::string FormatNumber(double value);
// The whole text must be one number.
bool ParseNumber(const std::string& text, double& value);

}  // namespace HcRun
