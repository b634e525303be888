// A scanner for the fixed text forms the framework reads from outside (network ids, ISO 8601
// times): the "%d" and "%Ns" conversions and literal characters of the scanf family, over
// narrow or wide text. It never reads past the terminating zero.
#pragma once

#include <cstdint>

template <typename Char>
class CNrpTextScanner
{
public:
    explicit CNrpTextScanner(const Char* text) : m_p(text) {}

    // "%d": white space skipped, an optional sign, at least one digit. The value wraps modulo
    // 2^32 (every caller keeps only its low bits).
    bool ReadInt(int32_t* value)
    {
        const Char* p = m_p;
        SkipSpace(p);
        bool negative = false;
        if (*p == '+' || *p == '-')
            negative = *p++ == '-';
        if (!IsDigit(*p))
            return false;
        uint32_t magnitude = 0;
        while (IsDigit(*p))
            magnitude = magnitude * 10u + static_cast<uint32_t>(*p++ - '0');
        *value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
        m_p = p;
        return true;
    }

    // "%x": white space skipped, at least one hexadecimal digit of either case. The value wraps
    // modulo 2^32.
    bool ReadHex(uint32_t* value)
    {
        const Char* p = m_p;
        SkipSpace(p);
        if (HexDigit(*p) < 0)
            return false;
        uint32_t v = 0;
        for (int digit; (digit = HexDigit(*p)) >= 0; ++p)
            v = v * 16u + static_cast<uint32_t>(digit);
        *value = v;
        m_p = p;
        return true;
    }

    // A literal character of the form: only the very next character matches it.
    bool ReadLiteral(char literal)
    {
        if (*m_p != static_cast<Char>(static_cast<unsigned char>(literal)))
            return false;
        ++m_p;
        return true;
    }

    // "%Ns" with N = width: white space skipped, then 1 to width characters up to the next
    // white space, written to word with a terminating zero (word holds width + 1). Characters of
    // a longer word are left unread.
    bool ReadWord(Char* word, uint32_t width)
    {
        const Char* p = m_p;
        SkipSpace(p);
        uint32_t length = 0;
        while (length < width && *p != 0 && !IsSpace(*p))
            word[length++] = *p++;
        if (length == 0)
            return false;
        word[length] = 0;
        m_p = p;
        return true;
    }

    // A form of "%d" conversions and literal characters: the number of conversions read, up to
    // the first that fails or the first literal that does not match.
    int ReadForm(const char* form, int32_t* values)
    {
        int read = 0;
        for (const char* f = form; *f != '\0'; ++f)
        {
            if (f[0] == '%' && f[1] == 'd')
            {
                if (!ReadInt(&values[read]))
                    break;
                ++read;
                ++f;
            }
            else if (!ReadLiteral(*f))
            {
                break;
            }
        }
        return read;
    }

private:
    static bool IsDigit(Char c) { return c >= '0' && c <= '9'; }
    static int HexDigit(Char c)
    {
        if (IsDigit(c))
            return static_cast<int>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<int>(c - 'a') + 10;
        if (c >= 'A' && c <= 'F')
            return static_cast<int>(c - 'A') + 10;
        return -1;
    }
    // The white space of the C locale.
    static bool IsSpace(Char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static void SkipSpace(const Char*& p)
    {
        while (IsSpace(*p))
            ++p;
    }

    const Char* m_p;
};
