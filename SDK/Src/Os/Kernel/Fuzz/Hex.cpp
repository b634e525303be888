// Hex: any bytes encode and decode back into buffers of exactly the size needed, a byte too few
// is refused, and any text decodes within the buffer its size asks for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SDK/Src/Os/Kernel/OsCodec.h"

namespace
{
void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(2 * size + 1);
    Check(HexEncode(data, size, text.data(), text.size()) == 2 * size);
    Check(HexIsValid(text.data()));
    Check(HexEncode(data, size, text.data(), text.size() - 1) == 0);
    std::vector<uint8_t> bytes(size + 1);
    Check(HexDecode(text.data(), bytes.data(), size) == size);
    Check(std::memcmp(bytes.data(), data, size) == 0);

    std::vector<char> input(data, data + size);
    input.push_back('\0');
    uint64_t decoded = HexDecodedSize(input.data());
    std::vector<uint8_t> out(decoded + 1);
    uint64_t answer = HexDecode(input.data(), out.data(), decoded);
    Check(answer == 0 || answer == decoded);
    Check(!HexIsValid(input.data()) || answer == decoded);
    if (decoded > 0)
        Check(HexDecode(input.data(), out.data(), decoded - 1) == 0);
    return 0;
}
