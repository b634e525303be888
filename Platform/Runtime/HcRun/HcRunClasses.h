// What hcrun knows of the filter classes, as a runtime knows it from a device description:
// the descriptions of the module's class list (parameters by name, type and default, and the
// direct configuration record), with no code of the classes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HcFtrClassDescription.h"
#include "HcInterfaces.h"
#include "HcRunObject.h"

namespace HcRun
{

typedef HcFtrParaInfo CParameter;

// The configuration record of a direct Configure, built from the object's parameter values
// as they stand. The record points into its arrays; both must outlive the object.
struct CRecord
{
    std::vector<uint64_t> storage;   // 8-byte aligned
    std::vector<std::vector<double>> arrays;
    const void* Data() const { return storage.data(); }
};

// Null for a class the class list does not have.
const HcFtrClassInfo* FindClassInfo(const HcGuid& classId);
const HcFtrClassInfo* FindClassInfo(const std::string& shortName);
// The class's parameters followed by the common ones; only the common ones for a class the
// list does not have.
std::vector<CParameter> ParametersOf(const std::string& shortName);
// By name, any case; false when the class has no such parameter.
bool FindParameter(const std::string& shortName, const std::string& name, CParameter& found);

// The record of a direct Configure of the class: its defaults, overwritten by the object's
// values of the parameters the record holds and by its common tail; false with the failing
// read.
bool BuildRecord(CRunObject& object, const HcFtrClassInfo& info, CRecord& record, std::string& error);

// A value text as the bytes of a parameter of this size; the size decides the type: 1 a
// boolean or byte (0/1/true/false), 2 a signed 16-bit integer, 4 an unsigned 32-bit integer,
// a multiple of 8 (0 included) one double or several, comma-separated.
bool EncodeValue(const std::string& text, uint32_t size, std::vector<uint8_t>& bytes, std::string& error);
// The same by the parameter's type; an array takes as many comma-separated values as given.
bool EncodeValue(const std::string& text, const CParameter& parameter, std::vector<uint8_t>& bytes,
                 std::string& error);
// The bytes of a parameter as such a text.
std::string DecodeValue(const uint8_t* data, uint32_t size);
std::string DecodeValue(const uint8_t* data, uint32_t size, HcFtrParaType type);

}  // namespace HcRun
