// Base64: any bytes encode and decode back in every form into buffers of exactly the size
// needed, a byte too few is refused, and any text decodes within the buffer its count asks for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HcFuzzCheck.h"
#include "OsCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool noPadding : {false, true})
    {
        for (bool urlSafe : {false, true})
        {
            uint64_t needed = Base64EncodedSize(size, noPadding);
            std::vector<char> text(needed);
            HcFuzzCheck(Base64Encode(data, size, text.data(), needed, noPadding, urlSafe) == needed - 1);
            HcFuzzCheck(std::strlen(text.data()) == needed - 1);
            HcFuzzCheck(Base64IsValid(text.data(), urlSafe));
            std::vector<char> tooShort(needed - 1 > 0 ? needed - 1 : 1);
            HcFuzzCheck(Base64Encode(data, size, tooShort.data(), needed - 1, noPadding, urlSafe) == 0);

            HcFuzzCheck(Base64Decode(text.data(), nullptr, 0, urlSafe) == size);
            std::vector<uint8_t> bytes(size > 0 ? size : 1);
            HcFuzzCheck(Base64Decode(text.data(), bytes.data(), size, urlSafe) == size);
            HcFuzzCheck(size == 0 || std::memcmp(bytes.data(), data, size) == 0);
        }
    }

    std::vector<char> text(data, data + size);
    text.push_back('\0');
    for (bool urlSafe : {false, true})
    {
        Base64IsValid(text.data(), urlSafe);
        uint64_t count = Base64Decode(text.data(), nullptr, 0, urlSafe);
        HcFuzzCheck(count <= size);
        std::vector<uint8_t> bytes(count + 1);
        HcFuzzCheck(Base64Decode(text.data(), bytes.data(), count, urlSafe) == count);
        if (count > 0)
            HcFuzzCheck(Base64Decode(text.data(), bytes.data(), count - 1, urlSafe) == 0);
    }
    return 0;
}
