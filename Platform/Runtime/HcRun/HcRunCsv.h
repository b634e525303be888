// Signals as CSV files: one row per sample, one column per channel, numbers only, with an
// optional header line of names. A UTF-8 byte-order mark at the start is skipped.
#pragma once

#include <cstddef>
#include <istream>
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

// The longest line read, in characters before its line feed: a longer one is refused before
// it is read whole.
constexpr size_t kMaxCsvLine = 65536;

// False with a message naming the line when the text is not such a table. The first line is
// the header only when its cells are names: anything like a number makes it a row.
bool ParseCsv(std::istream& in, CSignal& signal, std::string& error);
bool ParseCsv(const std::string& text, CSignal& signal, std::string& error);
bool ReadCsv(const std::string& path, CSignal& signal, std::string& error);
// A new or regular output file is written whole or not at all: into a file beside it, which
// then takes its name. Any other output that exists (a symbolic link, a device, a pipe) is
// written through as it is.
bool WriteCsv(const std::string& path, const CSignal& signal, std::string& error);
std::string FormatCsv(const CSignal& signal);

// The shortest text that reads back as the same double, bit for bit: subnormal numbers as they
// are, a NaN with a payload of its own as "nan(0x...)" (its mantissa bits), "-nan" signed.
std::string FormatNumber(double value);
// The whole text must be one number (decimal, or hexadecimal after 0x), in the range of a
// double; subnormal numbers included.
bool ParseNumber(const std::string& text, double& value);
// A sign, then a digit or a point and a digit, or an infinity or a NaN: a text meant as a
// number, whether or not it reads as one.
bool IsNumberLike(const std::string& text);

}  // namespace HcRun
