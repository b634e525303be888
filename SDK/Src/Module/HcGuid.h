// 16-byte identifiers of the object model: interface ids, class ids and event classes.
#pragma once

#include <cstdint>
#include <cstring>

// Standard layout: Data1 to Data3 little-endian, Data4 as written.
struct HcGuid
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
// The fields add up to 4 + 2 + 2 + 8 bytes without padding. The comparison reads raw bytes, so
// padding would let equal ids differ.
static_assert(sizeof(HcGuid) == 16, "a GUID is 16 bytes");

// Identifiers are compared as two 8-byte halves.
inline bool HcIsEqualGuid(const HcGuid& a, const HcGuid& b)
{
    // Copied rather than read through a cast pointer, because the struct is aligned for 4 bytes
    // only. As memcpy runs at run time, ids cannot be compared in a static_assert.
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, &a, 8);
    std::memcpy(&a1, reinterpret_cast<const uint8_t*>(&a) + 8, 8);
    std::memcpy(&b0, &b, 8);
    std::memcpy(&b1, reinterpret_cast<const uint8_t*>(&b) + 8, 8);
    // Both halves must match. IID_IHcModuleInfo and IID_IHcModuleVersion share the second half and
    // differ only in Data2, which lies in the first.
    return a0 == b0 && a1 == b1;
}
inline bool operator==(const HcGuid& a, const HcGuid& b) { return HcIsEqualGuid(a, b); }
inline bool operator!=(const HcGuid& a, const HcGuid& b) { return !HcIsEqualGuid(a, b); }

// {XXXXXXXX-YYYY-0000-E000-000000000064}: the object model's own interfaces.
constexpr HcGuid HcObjectModelId(uint32_t data1, uint16_t data2 = 0)
{
    // For example, 0x03000012 gives {03000012-0000-0000-E000-000000000064}.
    return HcGuid{data1, data2, 0x0000, {0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};
}

// {XXXXXXXX-0000-0000-F000-000000000064}: class ids of the filter classes.
constexpr HcGuid HcFilterClassId(uint32_t data1)
{
    // The byte F0 in place of E0 keeps class ids apart from interface ids, even where data1 is the
    // same.
    return HcGuid{data1, 0x0000, 0x0000, {0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};
}

// Filter objects.
constexpr HcGuid IID_IHcUnknown = HcObjectModelId(0x00000001);
// A filter object answers this id, IID_IHcUnknown and IID_IHcObject with the same table.
constexpr HcGuid IID_IHcObjectBase = HcObjectModelId(0x00000002);
constexpr HcGuid IID_IHcObject = HcObjectModelId(0x00000012);
constexpr HcGuid IID_IHcDataAreaAccess = HcObjectModelId(0x03000012);
constexpr HcGuid IID_IHcParameterAccess = HcObjectModelId(0x03000018);
constexpr HcGuid IID_IHcCycleHandler = HcObjectModelId(0x03000010);
// Written out in full because it does not follow the HcObjectModelId pattern.
constexpr HcGuid IID_IHcLastEvent = {0x1FA86DD0, 0x45EC, 0x4BCF, {0xBE, 0x15, 0xE6, 0x02, 0x82, 0x82, 0x46, 0xDB}};

// Module object and module information.
constexpr HcGuid IID_IHcClassProvider = HcObjectModelId(0x00000046);
constexpr HcGuid IID_IHcInstanceCreator = HcObjectModelId(0x0000004F);
constexpr HcGuid IID_IHcStaticObjectProvider = HcObjectModelId(0x00000055);
constexpr HcGuid IID_IHcModuleUse = HcObjectModelId(0x00000022);
constexpr HcGuid IID_IHcModuleInfo = HcObjectModelId(0x00000060);
// Shares data1 with IID_IHcModuleInfo; the second argument makes it
// {00000060-0001-0000-E000-000000000064}, so dropping it would make the two ids equal.
constexpr HcGuid IID_IHcModuleVersion = HcObjectModelId(0x00000060, 0x0001);
constexpr HcGuid IID_IHcModuleFlags = {0x4CDC89D5, 0x3DB4, 0x4035, {0x80, 0x98, 0xA3, 0x1D, 0xD6, 0x12, 0x00, 0x75}};

// Event argument lists.
constexpr HcGuid IID_IHcArgList = {0xF7BF6767, 0x548B, 0x493C, {0x89, 0x9B, 0x06, 0xA4, 0x77, 0x97, 0x6F, 0x11}};

// The runtime.
constexpr HcGuid IID_IHcObjectBroker = HcObjectModelId(0x00000030);
constexpr HcGuid IID_IHcStaticObjectRegistry = HcObjectModelId(0x00000056);
constexpr HcGuid IID_IHcModuleInfoRegistry = HcObjectModelId(0x00000061);
constexpr HcGuid IID_IHcMemoryServices = HcObjectModelId(0x01000002);
// An id of its own, not a variant of IID_IHcMemoryServices: the comparison is exact, so each must
// be asked for separately.
constexpr HcGuid IID_IHcMemoryServices2 = HcObjectModelId(0x01000004);
constexpr HcGuid IID_IHcOsServices = HcObjectModelId(0x02000010);
constexpr HcGuid IID_IHcLogger = {0xB2D5D4E2, 0x07F6, 0x44F4, {0xA2, 0x92, 0x92, 0xCA, 0x80, 0x35, 0xAA, 0x86}};
constexpr HcGuid IID_IHcCycleCaller = HcObjectModelId(0x0300001E);
constexpr HcGuid IID_IHcTextPayload = {0xD3E324B1, 0x1B20, 0x4439, {0xB9, 0xFD, 0xDE, 0xEF, 0xD5, 0xF9, 0x40, 0xF1}};
// Built from the same pattern as the ids above, so its number must stay unique among them too.
constexpr HcGuid IID_IOvmRouter = HcObjectModelId(0x01000000);

// Event class of the filter library's own events.
constexpr HcGuid EVENTCLASS_HcFilter = {0xC9ABC3B5, 0x04E6, 0x4B5A, {0xBE, 0x7A, 0x1D, 0xE2, 0x6E, 0x16, 0xA5, 0x34}};
