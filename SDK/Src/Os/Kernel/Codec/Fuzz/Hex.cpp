// Hex: any bytes encode and decode back into buffers of exactly the size needed, a byte too few
// is refused, and any text decodes within the buffer its size asks for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HcFuzzCheck.h"
#include "OsCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(2 * size + 1);
    HcFuzzCheck(HexEncode(data, size, text.data(), text.size()) == 2 * size);
    HcFuzzCheck(HexIsValid(text.data()));
    HcFuzzCheck(HexEncode(data, size, text.data(), text.size() - 1) == 0);
    std::vector<uint8_t> bytes(size + 1);
    HcFuzzCheck(HexDecode(text.data(), bytes.data(), size) == size);
    HcFuzzCheck(std::memcmp(bytes.data(), data, size) == 0);

    std::vector<char> input(data, data + size);
    input.push_back('\0');
    uint64_t decoded = HexDecodedSize(input.data());
    std::vector<uint8_t> out(decoded + 1);
    uint64_t answer = HexDecode(input.data(), out.data(), decoded);
    HcFuzzCheck(answer == 0 || answer == decoded);
    HcFuzzCheck(!HexIsValid(input.data()) || answer == decoded);
    if (decoded > 0)
        HcFuzzCheck(HexDecode(input.data(), out.data(), decoded - 1) == 0);
    return 0;
}
