/*
 * Turns bytes into Base64 or hexadecimal text and back, keeping no state between calls. Base64
 * output goes through CTextWriter one character at a time, so a short buffer is noticed while
 * writing, whereas HexEncode and HexDecode compare lengths before their first write. Base64Decode
 * asks Base64CharValue only for characters that IsAlphabetChar has accepted, because the value
 * alone does not prove that a character belongs to the alphabet. An answer of 0 also belongs to
 * empty input, so a caller that must tell that from a refusal has to look at the input length
 * itself.
 */
#include "OsCodec.h"

#include <cstring>

namespace
{
const char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrlSafeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const char kHexDigits[] = "0123456789abcdef";
constexpr uint32_t kNoValue = 64;
constexpr char kPad = '=';

const char* Alphabet(bool urlSafe) { return urlSafe ? kUrlSafeAlphabet : kStandardAlphabet; }

// The terminating zero is in neither alphabet, so a loop that walks a text with this test also
// stops at its end.
bool IsAlphabetChar(unsigned char c, bool urlSafe)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return urlSafe ? (c == '-' || c == '_') : (c == '+' || c == '/');
}

// 0 to 15, or 16 for a character that is no hex digit.
uint32_t HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 16;
}

// Writes characters as long as the buffer keeps room for the terminator behind them. The first
// character that fills the buffer is still written, and the text then stays unterminated.
class CTextWriter
{
public:
    // A length of at least 1.
    CTextWriter(char* buffer, uint64_t length) : m_buffer(buffer), m_length(length) {}
    // False means that the character just stored took the last place, so the caller must stop:
    // another Put or a Finish would write past the buffer. With a length of 4 the fourth character
    // is stored and answered with false.
    bool Put(char c)
    {
        m_buffer[m_count++] = c;
        return m_count < m_length;
    }
    // Needs m_count below m_length, which holds for a new writer and after a Put that returned
    // true.
    uint64_t Finish()
    {
        m_buffer[m_count] = '\0';
        return m_count;
    }

private:
    char* m_buffer;
    uint64_t m_length;
    uint64_t m_count = 0;
};
}  // namespace

uint64_t Base64EncodedSize(uint64_t count, bool noPadding)
{
    uint64_t groups = count / 3;
    uint64_t remainder = count % 3;
    // Keeps the largest possible result, 4 * groups + 4 + 1, within 64 bits. The same bound
    // applies without padding or remainder.
    if (groups > (UINT64_MAX - 5) / 4)
        return 0;
    uint64_t size = 4 * groups;
    // One byte left over needs 2 characters and two need 3, so 4 bytes take 4 + 2 + 1 = 7 places
    // without padding and 4 + 4 + 1 = 9 with it.
    if (remainder != 0)
        size += noPadding ? remainder + 1 : 4;
    return size + 1;
}

uint64_t Base64EncodedSizeOfText(const char* text, bool noPadding)
{
    return text != nullptr ? Base64EncodedSize(std::strlen(text), noPadding) : 0;
}

uint64_t Base64Encode(const void* bytes, uint64_t length, char* buffer, uint64_t bufferLength, bool noPadding,
                      bool urlSafe)
{
    if (buffer == nullptr || bufferLength == 0 || (bytes == nullptr && length != 0))
        return 0;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    const char* alphabet = Alphabet(urlSafe);
    CTextWriter out(buffer, bufferLength);
    for (uint64_t i = 0; i < length; i += 3)
    {
        uint64_t left = length - i;
        uint32_t b0 = in[i];
        uint32_t b1 = left > 1 ? in[i + 1] : 0;
        uint32_t b2 = left > 2 ? in[i + 2] : 0;
        // Missing bytes count as zero bits. The single byte 'f' (0x66) gives the group 0x660000,
        // whose top two 6-bit values, 25 and 32, are "Zg".
        uint32_t group = b0 << 16 | b1 << 8 | b2;
        uint32_t characters = left >= 3 ? 4 : static_cast<uint32_t>(left) + 1;
        for (uint32_t k = 0; k < characters; ++k)
            if (!out.Put(alphabet[group >> (18 - 6 * k) & 0x3F]))
                return 0;
        if (!noPadding)
            for (uint32_t k = characters; k < 4; ++k)
                if (!out.Put(kPad))
                    return 0;
    }
    return out.Finish();
}

uint64_t Base64Decode(const char* text, void* buffer, uint64_t bufferLength, bool urlSafe)
{
    if (text == nullptr)
        return 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    uint64_t count = 0;
    uint32_t group = 0;
    uint32_t characters = 0;
    // Takes one decoded byte and returns false once a given buffer is full. Without a buffer only
    // count moves, so a first call can measure the text.
    auto emit = [&](uint32_t value) {
        if (out != nullptr)
        {
            if (count >= bufferLength)
                return false;
            out[count] = static_cast<unsigned char>(value);
        }
        ++count;
        return true;
    };
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
         *p != kPad && IsAlphabetChar(*p, urlSafe); ++p)
    {
        group = group << 6 | Base64CharValue(static_cast<char>(*p), urlSafe);
        if (++characters == 4)
        {
            if (!emit(group >> 16 & 0xFF) || !emit(group >> 8 & 0xFF) || !emit(group & 0xFF))
                return 0;
            group = 0;
            characters = 0;
        }
    }
    // Two characters carry 12 bits and three carry 18; the 4 or 2 low bits left over are dropped
    // unchecked. "YWI" has the values 24, 22 and 8, which make 99720: shifted by 10 that is 97,
    // shifted by 2 and masked it is 98, so "ab".
    if (characters >= 2 && !emit(group >> (characters == 2 ? 4 : 10) & 0xFF))
        return 0;
    if (characters == 3 && !emit(group >> 2 & 0xFF))
        return 0;
    if (out != nullptr && count < bufferLength)
        out[count] = 0;
    return count;
}

uint32_t Base64CharValue(char character, bool urlSafe)
{
    unsigned char c = static_cast<unsigned char>(character);
    // Both special characters must be tested before the digits: '+', '-' and '/' have codes below
    // '9', and the digit case would turn '+' into 47 instead of 62.
    if (c == static_cast<unsigned char>(Alphabet(urlSafe)[62]))
        return 62;
    if (c == static_cast<unsigned char>(Alphabet(urlSafe)[63]))
        return 63;
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    // Digits are counted from '0' without a lower bound: the characters below come out as their
    // code plus 4, which only the alphabet test tells apart.
    if (c <= '9')
        return static_cast<uint32_t>(c) + 52u - '0';
    return kNoValue;
}

bool Base64IsValid(const char* text, bool urlSafe)
{
    if (text == nullptr)
        return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0 && IsAlphabetChar(*p, urlSafe))
        ++p;
    // The number of '=' is not compared with the characters before it, so "Y===" passes.
    while (*p == kPad)
        ++p;
    return *p == 0;
}

uint64_t HexEncode(const void* bytes, uint64_t length, char* buffer, uint64_t bufferLength)
{
    // The bound on length is tested before 2 * length is formed, so the product cannot wrap. The
    // >= keeps a place for the terminator: 3 bytes need a buffer of 7.
    if (buffer == nullptr || (bytes == nullptr && length != 0) || length > (UINT64_MAX - 1) / 2 ||
        2 * length >= bufferLength)
        return 0;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    for (uint64_t i = 0; i < length; ++i)
    {
        buffer[2 * i] = kHexDigits[in[i] >> 4];
        buffer[2 * i + 1] = kHexDigits[in[i] & 0xF];
    }
    buffer[2 * length] = '\0';
    return 2 * length;
}

uint64_t HexDecode(const char* text, void* buffer, uint64_t bufferLength)
{
    if (text == nullptr || buffer == nullptr)
        return 0;
    uint64_t length = std::strlen(text);
    if (length % 2 != 0 || bufferLength < length / 2)
        return 0;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (uint64_t i = 0; i < length / 2; ++i)
    {
        uint32_t high = HexValue(in[2 * i]);
        uint32_t low = HexValue(in[2 * i + 1]);
        if (high > 15 || low > 15)
            return 0;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return length / 2;
}

bool HexIsValid(const char* text)
{
    if (text == nullptr)
        return false;
    uint64_t length = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p, ++length)
        if (HexValue(*p) > 15)
            return false;
    return length % 2 == 0;
}

// Rounds down and does not look at the digits: "abcde" gives 2, although HexDecode refuses its odd
// length.
uint64_t HexDecodedSize(const char* text) { return text != nullptr ? std::strlen(text) / 2 : 0; }
