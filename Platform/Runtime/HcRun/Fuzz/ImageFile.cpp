// Image files from outside: any bytes are judged without reading past them (the buffer is
// exactly their size), and a refusal always says why.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "HcFuzzCheck.h"
#include "HcRunImageFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    std::string why;
    if (!HcRun::CheckImageBytes(bytes.data(), bytes.size(), 0, why))
        HcFuzzCheck(!why.empty());
    return 0;
}
