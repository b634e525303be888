#include "NrpIecTypes.h"

#include <cstring>

namespace
{
struct IecBaseType
{
    const char* name;
    uint32_t size;
    uint32_t id;
};

// In the order in which they are compared. LTIME has a size but no id of its own.
const IecBaseType BaseTypes[] = {
    {"BOOL", 1, 33},  {"BYTE", 1, 17},  {"SINT", 1, 16},  {"USINT", 1, 17}, {"WORD", 2, 18},  {"INT", 2, 2},
    {"UINT", 2, 18},  {"DWORD", 4, 19}, {"DINT", 4, 3},   {"UDINT", 4, 19}, {"REAL", 4, 4},   {"LWORD", 8, 21},
    {"LINT", 8, 20},  {"ULINT", 8, 21}, {"LREAL", 8, 5},  {"LTIME", 8, 65},
};

const IecBaseType* FindBaseType(const char* name)
{
    for (const IecBaseType& type : BaseTypes)
    {
        if (std::strcmp(type.name, name) == 0)
            return &type;
    }
    return nullptr;
}

// The number that "%d" would read at the text's start (blanks, a sign, digits), bounded: false
// when there is none or it does not fit an i32.
bool ReadDecimal(const char* text, int64_t& value)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    if (*text < '0' || *text > '9')
        return false;
    int64_t n = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
    {
        n = n * 10 + (*text - '0');
        if (n > int64_t{INT32_MAX} + 1)
            return false;
    }
    n = negative ? -n : n;
    if (n > INT32_MAX)
        return false;
    value = n;
    return true;
}

// STRING(n) or WSTRING(n): the size from the length, or 4 when the text holds no usable number.
uint32_t SizedStringSize(const char* name, size_t prefixLength, uint64_t unit)
{
    int64_t n = 0;
    if (std::strlen(name) < 9 || name[prefixLength] != '(' || !ReadDecimal(name + prefixLength + 1, n) || n < 0)
        return 4;
    uint64_t size = (uint64_t(n) + 1) * unit;
    return size > UINT32_MAX ? 4 : uint32_t(size);
}
}  // namespace

uint32_t IecTypeSize(const char* name)
{
    if (const IecBaseType* type = FindBaseType(name))
        return type->size;
    if (NrpStartsWith(name, "STRING"))
        return std::strcmp(name, "STRING") == 0 ? 81 : SizedStringSize(name, 6, 1);
    if (NrpStartsWith(name, "WSTRING"))
        return std::strcmp(name, "WSTRING") == 0 ? 162 : SizedStringSize(name, 7, 2);
    return 4;
}

uint32_t IecTypeId(const char* name)
{
    if (const IecBaseType* type = FindBaseType(name))
        return type->id;
    if (NrpStartsWith(name, "STRING"))
        return 30;
    if (NrpStartsWith(name, "WSTRING"))
        return 31;
    return 65;
}

uint64_t AlignUp(uint64_t value, uint32_t alignment)
{
    if (alignment == 0)
        return value;
    uint64_t m = ((alignment - 1) % 8) + 1;
    return (value + m - 1) / m * m;
}

uint32_t LinearIndex(uint16_t dims, int32_t& stride, const NrpArrayInfo* infos, const uint32_t* indices,
                     int32_t& linear, uint32_t extra)
{
    int64_t step = stride;
    int64_t position = linear;
    for (int d = int{dims} - 1; d >= 0; --d)
    {
        if (indices[d] >= infos[d].count)
            return 0;
        position += int64_t{indices[d]} * step;
        step *= infos[d].count;
        if (position > INT32_MAX || position < INT32_MIN || step > INT32_MAX || step < INT32_MIN)
            return 0;
    }
    if (extra != 0 && dims != 0 && uint64_t{indices[dims - 1]} + extra >= infos[dims - 1].count)
        return 0;
    stride = int32_t(step);
    linear = int32_t(position);
    return 1;
}
