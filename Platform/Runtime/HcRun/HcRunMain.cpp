/*
 * Entry point of hcrun: keeps the faults reported while it runs and hands RunCommand a counter of
 * them, so that a fault can fail a finished run.
 */
#include <iostream>
#include <string>
#include <vector>

#include "HcBlockLedger.h"
#include "HcRunTool.h"

namespace
{
std::vector<std::string> Faults;

void RecordFault(const std::string& text)
{
    Faults.push_back(text);
    std::cerr << "hcrun: fault: " << text << "\n";
}

size_t FaultCount() { return Faults.size(); }
}  // namespace

int main(int argc, char** argv)
{
    HcPlatform::SetFaultHandler(RecordFault);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return HcRun::RunCommand(arguments, std::cout, std::cerr, FaultCount);
}
