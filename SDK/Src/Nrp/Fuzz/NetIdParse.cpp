// Network-id texts from outside: narrow and wide, each in a block of exactly its size. The same
// characters must read the same id in both widths.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HcFuzzCheck.h"
#include "OvmAddr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> narrow(data, data + size);
    narrow.push_back('\0');
    std::vector<char16_t> widened;
    for (char c : narrow)
        widened.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));

    OvmNetId fromNarrow;
    OvmNetId fromWide;
    OvmNetIdParse(&fromNarrow, narrow.data());
    OvmNetIdParse(&fromWide, widened.data());
    HcFuzzCheck(std::memcmp(&fromNarrow, &fromWide, sizeof fromNarrow) == 0);

    // Any wide text: the bytes taken in pairs.
    std::vector<char16_t> units(size / 2 + 1, 0);
    std::memcpy(units.data(), data, size / 2 * 2);
    OvmNetIdParse(&fromWide, units.data());
    return 0;
}
