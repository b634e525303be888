/*
 * Translates parameter values between text and raw bytes, looks classes and their parameters up in
 * the class table, and builds an object's record from the values the object reports. Encoding and
 * decoding come in two forms: one goes by a known parameter type, the other guesses a format from
 * the size alone. BuildRecord starts from the class's default record and lays the values read from
 * the object over it, with arrays kept beside the record and pointed at from inside it. Failures
 * come back as false with an error text that names the value or parameter.
 */
#include "HcRunClasses.h"

#include <strings.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "HcFtrClassList.h"
#include "HcParameters.h"
#include "HcRunCodes.h"
#include "HcRunCsv.h"

namespace HcRun
{
namespace
{
// Base 0 lets the prefix choose the base: "0x10" gives 16 and "010" gives 8. The value is left
// untouched on failure.
bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t& value)
{
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    long long parsed = std::strtoll(begin, &end, 0);
    // The end must be that of the whole text: "12x" stops after 2 of 3 characters and is refused.
    if (end != begin + text.size() || errno == ERANGE || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// Kept apart from ParseInteger because values above INT64_MAX do not fit its signed result.
bool ParseUnsigned64(const std::string& text, uint64_t& value)
{
    if (text.empty() || text[0] == '-')
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long long parsed = std::strtoull(begin, &end, 0);
    if (end != begin + text.size() || errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

template <typename T>
void Append(std::vector<uint8_t>& bytes, T value)
{
    // The bytes are in the host's own order, the same order in which DecodeAs reads them.
    uint8_t raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// Appends one element and leaves what is already in bytes, so a list can be built by repeated
// calls. Nothing is appended on failure.
bool EncodeInteger(const std::string& text, HcFtrParaType type, std::vector<uint8_t>& bytes, std::string& error)
{
    int64_t value = 0;
    switch (type)
    {
    case HcFtrParaType::U8:
        if (strcasecmp(text.c_str(), "true") == 0)
            value = 1;
        else if (strcasecmp(text.c_str(), "false") == 0)
            value = 0;
        else if (!ParseInteger(text, 0, 255, value))
        {
            error = "'" + text + "' is not a boolean (0, 1, true, false) or a byte";
            return false;
        }
        Append(bytes, static_cast<uint8_t>(value));
        return true;
    case HcFtrParaType::I16:
        if (!ParseInteger(text, INT16_MIN, INT16_MAX, value))
        {
            error = "'" + text + "' is not a 16-bit integer";
            return false;
        }
        Append(bytes, static_cast<int16_t>(value));
        return true;
    case HcFtrParaType::U32:
        if (!ParseInteger(text, 0, UINT32_MAX, value))
        {
            error = "'" + text + "' is not an unsigned 32-bit integer";
            return false;
        }
        Append(bytes, static_cast<uint32_t>(value));
        return true;
    case HcFtrParaType::I32:
        if (!ParseInteger(text, INT32_MIN, INT32_MAX, value))
        {
            error = "'" + text + "' is not a 32-bit integer";
            return false;
        }
        Append(bytes, static_cast<int32_t>(value));
        return true;
    case HcFtrParaType::U64:
    {
        uint64_t word = 0;
        if (!ParseUnsigned64(text, word))
        {
            error = "'" + text + "' is not an unsigned 64-bit integer";
            return false;
        }
        Append(bytes, word);
        return true;
    }
    // EncodeValue sends doubles to EncodeDoubles before this point, so no error text is set here.
    case HcFtrParaType::Double:
        break;
    }
    return false;
}

// Comma-separated doubles, as many as given.
bool EncodeDoubles(const std::string& text, std::vector<uint8_t>& bytes, std::string& error)
{
    size_t start = 0;
    while (true)
    {
        size_t comma = text.find(',', start);
        // For "1,2.5" the first comma is at 1, which gives "1" and a new start of 2; the second
        // search finds none and takes the rest, "2.5". The result is 16 bytes.
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        double value = 0.0;
        if (!ParseNumber(item, value))
        {
            error = "'" + item + "' is not a number";
            return false;
        }
        Append(bytes, value);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

template <typename T>
std::string DecodeAs(const uint8_t* data)
{
    // Copied out because data may not be aligned for T. to_string promotes a byte to int, so 65
    // becomes "65" and not a letter.
    T value;
    std::memcpy(&value, data, sizeof value);
    return std::to_string(value);
}

// The bytes read at an offset of the object's record.
template <typename T>
void Place(CRecord& record, uint32_t offset, T value)
{
    // The caller vouches that the offset plus the value's size stays inside the storage.
    std::memcpy(reinterpret_cast<uint8_t*>(record.storage.data()) + offset, &value, sizeof value);
}

// An array the record points at, or null when it is empty.
void PlaceArray(CRecord& record, uint32_t pointerOffset, uint32_t bytesOffset, const std::vector<uint8_t>& bytes)
{
    record.arrays.emplace_back(bytes.size() / sizeof(double));
    std::vector<double>& values = record.arrays.back();
    if (!values.empty())
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    // The pointer leads to memory owned by record.arrays and is good only while that array is kept
    // and not resized. An empty array gives null and a byte count of 0.
    Place(record, pointerOffset, values.empty() ? nullptr : static_cast<const double*>(values.data()));
    Place(record, bytesOffset, static_cast<uint32_t>(values.size() * sizeof(double)));
}
}  // namespace

// The result points into the class table, so the caller does not free it; null means no such
// class.
const HcFtrClassInfo* FindClassInfo(const HcGuid& classId)
{
    for (const HcFtrClassInfo& info : HcFtrClasses)
    {
        if (info.classId == classId)
            return &info;
    }
    return nullptr;
}

const HcFtrClassInfo* FindClassInfo(const std::string& shortName)
{
    for (const HcFtrClassInfo& info : HcFtrClasses)
    {
        if (strcasecmp(info.shortName, shortName.c_str()) == 0)
            return &info;
    }
    return nullptr;
}

// The class's own parameters come first, then the common ones it has. An unknown class name gives
// all the common ones instead of an empty list.
std::vector<CParameter> ParametersOf(const std::string& shortName)
{
    std::vector<CParameter> parameters;
    const HcFtrClassInfo* info = FindClassInfo(shortName);
    if (info != nullptr)
        parameters.assign(info->parameters, info->parameters + info->parameterCount);
    for (const HcFtrParaInfo& common : HcFtrCommonParameters)
    {
        if (info == nullptr || HcFtrHasCommonPara(*info, common))
            parameters.push_back(common);
    }
    return parameters;
}

bool FindParameter(const std::string& shortName, const std::string& name, CParameter& found)
{
    // The list is a temporary that ends with the loop, so the match is handed out as a copy. On
    // equal names the class's own parameter wins, as it comes first.
    for (const CParameter& parameter : ParametersOf(shortName))
    {
        if (strcasecmp(parameter.name, name.c_str()) == 0)
        {
            found = parameter;
            return true;
        }
    }
    return false;
}

// Stops at the first value that cannot be read; the record is then partly filled and must not be
// used.
bool BuildRecord(CRunObject& object, const HcFtrClassInfo& info, CRecord& record, std::string& error)
{
    // Rounds up to whole 8-byte units: a record of 20 bytes takes 3.
    record.storage.assign((info.recordSize + 7) / 8, 0);
    // Lets a record be built again. The extra place reserved below is for InitialValues, which is
    // not counted among the class's parameters.
    record.arrays.clear();
    // Every array the record points at is made before any pointer is taken.
    record.arrays.reserve(info.parameterCount + 1);
    std::memcpy(record.storage.data(), info.recordDefaults, info.recordSize);
    auto read = [&](const char* name, uint32_t pid, std::vector<uint8_t>& value) {
        HRESULT result = object.ReadParameter(pid, value);
        if (HcFailed(result))
            error = std::string("reading parameter ") + name + " failed: " + ResultText(result);
        return HcSucceeded(result);
    };
    std::vector<uint8_t> value;
    for (uint32_t i = 0; i < info.parameterCount; ++i)
    {
        const CParameter& parameter = info.parameters[i];
        // These have no place in the record, so the object is not asked for them.
        if (!parameter.inRecord)
            continue;
        if (!read(parameter.name, parameter.pid, value))
            return false;
        // An array goes in as a pointer and a byte count, whatever its length. A single value must
        // have exactly its type's size, or the copy would run into the next field or leave part of
        // its own at the default.
        if (parameter.array)
            PlaceArray(record, parameter.offset, parameter.bytesOffset, value);
        else if (value.size() == HcFtrParaSize(parameter.type))
            std::memcpy(reinterpret_cast<uint8_t*>(record.storage.data()) + parameter.offset, value.data(),
                        value.size());
        else
        {
            error = std::string("reading parameter ") + parameter.name + " failed: " + ResultText(HC_E_NRP_SIZE);
            return false;
        }
    }
    struct
    {
        const char* name;
        uint32_t pid;
        uint32_t offset;
    } const tail[] = {{"Oversamples", PID_Oversamples, info.samplesOffset}, {"Channels", PID_Channels, info.channelsOffset}};
    // The two counts have offsets of their own in the class info and are read straight into a
    // 32-bit word.
    for (const auto& field : tail)
    {
        uint32_t count = 0;
        HRESULT result = object.ReadField(field.pid, &count, sizeof count);
        if (HcFailed(result))
        {
            error = std::string("reading parameter ") + field.name + " failed: " + ResultText(result);
            return false;
        }
        Place(record, field.offset, count);
    }
    if (info.hasInitialValues)
    {
        if (!read("InitialValues", PID_InitialValues, value))
            return false;
        PlaceArray(record, info.initialValuesOffset, info.initialValuesBytesOffset, value);
    }
    return true;
}

// For a parameter known by size alone. Four bytes are taken as unsigned, so "-1" is refused here,
// while the overload with a parameter accepts it for I32.
bool EncodeValue(const std::string& text, uint32_t size, std::vector<uint8_t>& bytes, std::string& error)
{
    bytes.clear();
    switch (size)
    {
    case 1:
        return EncodeInteger(text, HcFtrParaType::U8, bytes, error);
    case 2:
        return EncodeInteger(text, HcFtrParaType::I16, bytes, error);
    case 4:
        return EncodeInteger(text, HcFtrParaType::U32, bytes, error);
    }
    // The number of doubles is not compared with size: "1,2,3" for 16 bytes encodes to 24 and
    // succeeds.
    if (size % 8 == 0)
        return EncodeDoubles(text, bytes, error);
    error = "no value format for a parameter of " + std::to_string(size) + " bytes";
    return false;
}

bool EncodeValue(const std::string& text, const CParameter& parameter, std::vector<uint8_t>& bytes,
                 std::string& error)
{
    bytes.clear();
    // Doubles take a list whether one or several are meant: the object judges the size.
    if (parameter.type == HcFtrParaType::Double)
        return EncodeDoubles(text, bytes, error);
    if (!parameter.array)
        return EncodeInteger(text, parameter.type, bytes, error);
    // Each element is appended in turn: "1,-2" for I16 gives 4 bytes. If a later element fails,
    // the earlier ones stay in bytes, so the caller must go by the result.
    size_t start = 0;
    while (true)
    {
        size_t comma = text.find(',', start);
        if (!EncodeInteger(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                           parameter.type, bytes, error))
            return false;
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// Picks the same types by size as EncodeValue does, so the text can be encoded again for those
// sizes.
std::string DecodeValue(const uint8_t* data, uint32_t size)
{
    switch (size)
    {
    case 1:
        return DecodeValue(data, size, HcFtrParaType::U8);
    case 2:
        return DecodeValue(data, size, HcFtrParaType::I16);
    case 4:
        return DecodeValue(data, size, HcFtrParaType::U32);
    }
    if (size % 8 == 0)
        return DecodeValue(data, size, HcFtrParaType::Double);
    // Other sizes are shown as hex in memory order, high digit first: the bytes 10, 255, 1 give
    // "0AFF01". EncodeValue does not take this form back.
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (uint32_t i = 0; i < size; ++i)
    {
        text += kHex[data[i] >> 4];
        text += kHex[data[i] & 0xF];
    }
    return text;
}

std::string DecodeValue(const uint8_t* data, uint32_t size, HcFtrParaType type)
{
    const uint32_t element = HcFtrParaSize(type);
    std::string text;
    // Whole elements only: 5 bytes of I16 give two numbers and the last byte is left out.
    for (uint32_t offset = 0; offset + element <= size; offset += element)
    {
        if (offset != 0)
            text += ",";
        switch (type)
        {
        case HcFtrParaType::U8:
            text += DecodeAs<uint8_t>(data + offset);
            break;
        case HcFtrParaType::I16:
            text += DecodeAs<int16_t>(data + offset);
            break;
        case HcFtrParaType::U32:
            text += DecodeAs<uint32_t>(data + offset);
            break;
        case HcFtrParaType::I32:
            text += DecodeAs<int32_t>(data + offset);
            break;
        case HcFtrParaType::U64:
            text += DecodeAs<uint64_t>(data + offset);
            break;
        case HcFtrParaType::Double:
        {
            double value;
            std::memcpy(&value, data + offset, sizeof value);
            // to_string would print six decimals and turn 1e-9 into 0.000000; text from
            // FormatNumber is meant to read back to the same bits.
            text += FormatNumber(value);
            break;
        }
        }
    }
    return text;
}

}  // namespace HcRun
