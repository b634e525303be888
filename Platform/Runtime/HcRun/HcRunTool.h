// hcrun, the command-line front end of the simulated runtime: it does with a module image
// what the runtime does with it, and runs one filter over a signal from a CSV file.
//
//   hcrun list [--image PATH]
//   hcrun run --class NAME [--set NAME=VALUE]... [--channels N] [--samples S]
//             [--mode direct|cyclic] --input IN.csv --output OUT.csv [--image PATH]
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "HcRunCsv.h"
#include "HcRunImage.h"

namespace HcRun
{

// The cyclic caller's object id, and the object id and name of hcrun's filter object.
constexpr uint32_t kCallerOid = 0x03040001u;
constexpr uint32_t kFilterOid = 0x03050001u;

struct CRunOptions
{
    std::string className;
    std::vector<std::string> sets;   // "NAME=VALUE", in command-line order
    uint32_t channels = 0;           // 0: as many as the input has columns
    uint32_t samples = 1;
    bool cyclic = false;
};

// Every class with its id and, per class, its parameters with size and default, read from a
// freshly made object; a class whose creation fails is listed as not available.
bool ListClasses(CImageSession& session, std::ostream& out, std::string& error);
// Filters the input; false with one line naming what failed (the parameter, the result code).
bool RunFilter(CImageSession& session, const CRunOptions& options, const CSignal& input, CSignal& output,
               std::string& error);

// The whole command: answers the exit code. faultCount, when given, tells of allocator and
// reference faults the process saw; with any, nothing is written.
int RunCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
               size_t (*faultCount)() = nullptr);

}  // namespace HcRun
