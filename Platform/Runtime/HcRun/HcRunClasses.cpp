#include "HcRunClasses.h"

#include <strings.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "HcFtrPT1.h"
#include "HcParameters.h"
#include "HcRunCodes.h"
#include "HcRunCsv.h"

namespace HcRun
{
namespace
{
// Reads the named fields of a record from the object's parameters; false with the failing one.
struct CFieldRead
{
    const char* name;
    uint32_t pid;
    void* field;
    uint32_t size;
};

bool ReadFields(IHcObject* object, std::initializer_list<CFieldRead> fields, std::string& error)
{
    for (const CFieldRead& read : fields)
    {
        HRESULT result = ReadField(object, read.pid, read.field, read.size);
        if (HcFailed(result))
        {
            error = std::string("reading parameter ") + read.name + " failed: " + ResultText(result);
            return false;
        }
    }
    return true;
}

// The common tail of a record: samples, channels and the object's initial values, whose copy
// the record points at.
template <typename Config>
bool ReadTail(IHcObject* object, Config& config, CRecord& record, std::string& error)
{
    if (!ReadFields(object,
                    {{"Oversamples", PID_Oversamples, &config.nSamples, 4}, {"Channels", PID_Channels, &config.nChannels, 4}},
                    error))
        return false;
    std::vector<uint8_t> values;
    HRESULT result = ReadParameter(object, PID_InitialValues, values);
    if (HcFailed(result))
    {
        error = "reading parameter InitialValues failed: " + ResultText(result);
        return false;
    }
    record.initialValues.resize(values.size() / sizeof(double));
    std::memcpy(record.initialValues.data(), values.data(), record.initialValues.size() * sizeof(double));
    config.pInitialValues = record.initialValues.empty() ? nullptr : record.initialValues.data();
    config.nInitialValuesBytes = static_cast<uint32_t>(record.initialValues.size() * sizeof(double));
    return true;
}

template <typename Config>
void Store(const Config& config, CRecord& record)
{
    record.storage.assign((sizeof config + 7) / 8, 0);
    std::memcpy(record.storage.data(), &config, sizeof config);
}

bool BuildPT1Record(IHcObject* object, CRecord& record, std::string& error)
{
    using namespace HcFilterHcCom;
    HcFtrPT1Config config{};
    if (!ReadFields(object,
                    {{"Gain", PID_Gain, &config.fGain, 8},
                     {"TimeConstant", PID_TimeConstant, &config.fTimeConstant, 8},
                     {"SampleRate", PID_SampleRate, &config.fSampleRate, 8}},
                    error) ||
        !ReadTail(object, config, record, error))
        return false;
    Store(config, record);
    return true;
}

const std::vector<CClassDescription>& Descriptions()
{
    using namespace HcFilterHcCom;
    static const std::vector<CClassDescription> descriptions = {
        {"PT1",
         IID_IHcFtrPT1,
         {{"Gain", PID_Gain}, {"TimeConstant", PID_TimeConstant}, {"SampleRate", PID_SampleRate}},
         BuildPT1Record},
    };
    return descriptions;
}

bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t& value)
{
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long parsed = std::strtoll(begin, &end, 0);
    if (end != begin + text.size() || errno == ERANGE || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}
}  // namespace

const std::vector<CParameter>& CommonParameters()
{
    static const std::vector<CParameter> common = {
        {"CallerOid", PID_CallerOid},
        {"AttachToCaller", PID_AttachToCaller},
        {"TraceLevel", PID_TraceLevel},
        {"Oversamples", PID_Oversamples},
        {"Channels", PID_Channels},
        {"InitialValueCount", PID_InitialValueCount},
        {"InitialValues", PID_InitialValues},
        {"RunOffValue", PID_RunOffValue},
        {"ResetOffValue", PID_ResetOffValue},
        {"InputDataType", PID_InputDataType},
    };
    return common;
}

const CClassDescription* FindClassDescription(const std::string& shortName)
{
    for (const CClassDescription& description : Descriptions())
    {
        if (strcasecmp(description.shortName, shortName.c_str()) == 0)
            return &description;
    }
    return nullptr;
}

std::vector<CParameter> ParametersOf(const std::string& shortName)
{
    std::vector<CParameter> parameters;
    const CClassDescription* description = FindClassDescription(shortName);
    if (description != nullptr)
        parameters = description->parameters;
    parameters.insert(parameters.end(), CommonParameters().begin(), CommonParameters().end());
    return parameters;
}

bool FindParameter(const std::string& shortName, const std::string& name, CParameter& found)
{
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

bool EncodeValue(const std::string& text, uint32_t size, std::vector<uint8_t>& bytes, std::string& error)
{
    bytes.clear();
    if (size == 1)
    {
        int64_t value = 0;
        if (strcasecmp(text.c_str(), "true") == 0)
            value = 1;
        else if (strcasecmp(text.c_str(), "false") == 0)
            value = 0;
        else if (!ParseInteger(text, 0, 255, value))
        {
            error = "'" + text + "' is not a boolean (0, 1, true, false) or a byte";
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(value));
        return true;
    }
    if (size == 2)
    {
        int64_t value = 0;
        if (!ParseInteger(text, INT16_MIN, INT16_MAX, value))
        {
            error = "'" + text + "' is not a 16-bit integer";
            return false;
        }
        int16_t word = static_cast<int16_t>(value);
        bytes.resize(2);
        std::memcpy(bytes.data(), &word, 2);
        return true;
    }
    if (size == 4)
    {
        int64_t value = 0;
        if (!ParseInteger(text, 0, UINT32_MAX, value))
        {
            error = "'" + text + "' is not an unsigned 32-bit integer";
            return false;
        }
        uint32_t word = static_cast<uint32_t>(value);
        bytes.resize(4);
        std::memcpy(bytes.data(), &word, 4);
        return true;
    }
    if (size % 8 == 0)
    {
        size_t start = 0;
        while (true)
        {
            size_t comma = text.find(',', start);
            std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            double value = 0.0;
            if (!ParseNumber(item, value))
            {
                error = "'" + item + "' is not a number";
                return false;
            }
            uint8_t raw[8];
            std::memcpy(raw, &value, 8);
            bytes.insert(bytes.end(), raw, raw + 8);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        return true;
    }
    error = "no value format for a parameter of " + std::to_string(size) + " bytes";
    return false;
}

std::string DecodeValue(const uint8_t* data, uint32_t size)
{
    if (size == 1)
        return std::to_string(data[0]);
    if (size == 2)
    {
        int16_t word;
        std::memcpy(&word, data, 2);
        return std::to_string(word);
    }
    if (size == 4)
    {
        uint32_t word;
        std::memcpy(&word, data, 4);
        return std::to_string(word);
    }
    std::string text;
    if (size % 8 == 0)
    {
        for (uint32_t offset = 0; offset < size; offset += 8)
        {
            double value;
            std::memcpy(&value, data + offset, 8);
            text += (offset != 0 ? "," : "") + FormatNumber(value);
        }
        return text;
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < size; ++i)
    {
        text += kHex[data[i] >> 4];
        text += kHex[data[i] & 0xF];
    }
    return text;
}

HRESULT ReadParameter(IHcObject* object, uint32_t pid, std::vector<uint8_t>& value)
{
    uint32_t size = 0;
    void* none = nullptr;
    HRESULT result = object->HcGetObjPara(pid, &size, none, 0);
    if (HcFailed(result) && result != HC_E_NRP_SIZE)
        return result;
    value.assign(size, 0);
    if (size == 0)
        return S_OK;
    void* buffer = value.data();
    return object->HcGetObjPara(pid, &size, buffer, 0);
}

HRESULT ReadField(IHcObject* object, uint32_t pid, void* field, uint32_t size)
{
    uint32_t capacity = size;
    void* buffer = field;
    HRESULT result = object->HcGetObjPara(pid, &capacity, buffer, 0);
    if (HcSucceeded(result) && capacity != size)
        return HC_E_NRP_SIZE;
    return result;
}

}  // namespace HcRun
