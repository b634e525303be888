// What hcrun knows of the filter classes, as a runtime knows it from a device description:
// the parameters of each class by name, and how its direct configuration record is made
// from the parameter values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HcInterfaces.h"

namespace HcRun
{

struct CParameter
{
    const char* name;   // the PID's name without "PID_"
    uint32_t pid;
};

// The configuration record of a direct Configure, built from the object's parameter values
// as they stand. The record may point into the storage; both must outlive the object.
struct CRecord
{
    std::vector<uint64_t> storage;   // 8-byte aligned
    std::vector<double> initialValues;
    const void* Data() const { return storage.data(); }
};
typedef bool (*RecordBuilder)(IHcObject* object, CRecord& record, std::string& error);

struct CClassDescription
{
    const char* shortName;    // "PT1"
    HcGuid filterIid;         // the class's filter interface
    std::vector<CParameter> parameters;   // the class's own, before the common ones
    RecordBuilder buildRecord;            // null: no direct configuration known
};

// Parameters every filter class has.
const std::vector<CParameter>& CommonParameters();
// Null for a class hcrun has no description of.
const CClassDescription* FindClassDescription(const std::string& shortName);
// The class's parameters followed by the common ones.
std::vector<CParameter> ParametersOf(const std::string& shortName);
// By name, any case; false when the class has no such parameter.
bool FindParameter(const std::string& shortName, const std::string& name, CParameter& found);

// A value text as the bytes of a parameter of this size; the size decides the type: 1 a
// boolean or byte (0/1/true/false), 2 a signed 16-bit integer, 4 an unsigned 32-bit integer,
// a multiple of 8 (0 included) one double or several, comma-separated.
bool EncodeValue(const std::string& text, uint32_t size, std::vector<uint8_t>& bytes, std::string& error);
// The bytes of a parameter as such a text.
std::string DecodeValue(const uint8_t* data, uint32_t size);

// Reads a parameter's value; its size first, then the bytes.
HRESULT ReadParameter(IHcObject* object, uint32_t pid, std::vector<uint8_t>& value);
// Reads a parameter of a known fixed size into the field.
HRESULT ReadField(IHcObject* object, uint32_t pid, void* field, uint32_t size);

}  // namespace HcRun
