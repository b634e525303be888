// Routing-layer addresses, the message header and the port records: the shapes that every port
// and device-protocol class shares. `OvmNetId` and `OvmAddr` themselves are declared with the
// router object (HcInterfaces.h). All records are little-endian; read them out of a message
// with memcpy, never through a cast at an unaligned offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HcInterfaces.h"

// ---------------------------------------------------------------------------------------------
// Message header

struct OvmHeader
{
    OvmAddr target;       // the receiving port
    OvmAddr source;       // the sending port
    uint16_t commandId;   // device-protocol command 1..9 or a router command
    uint16_t stateFlags;  // OVM_FLAG_...; other bits are carried unchanged
    uint32_t dataLength;  // data bytes after the header
    uint32_t errorCode;   // 0, OVM_ERR_... or a device-protocol error number
    uint32_t invokeId;    // chosen by the requester, copied into the response
};
static_assert(sizeof(OvmHeader) == 32, "routing header");
static_assert(offsetof(OvmHeader, source) == 8 && offsetof(OvmHeader, commandId) == 16 &&
                  offsetof(OvmHeader, stateFlags) == 18 && offsetof(OvmHeader, dataLength) == 20 &&
                  offsetof(OvmHeader, errorCode) == 24 && offsetof(OvmHeader, invokeId) == 28,
              "routing header fields");

// The data behind a message's header: a message is one block of the header and its data.
inline uint8_t* OvmMessageData(OvmHeader* message) { return reinterpret_cast<uint8_t*>(message + 1); }
inline const uint8_t* OvmMessageData(const OvmHeader* message)
{
    return reinterpret_cast<const uint8_t*>(message + 1);
}

// State flags. A response swaps target and source and sets OVM_FLAG_RESPONSE; device-protocol
// requests carry 0x0004 and their responses 0x0005.
constexpr uint16_t OVM_FLAG_RESPONSE = 0x0001;
constexpr uint16_t OVM_FLAG_NRP_COMMAND = 0x0004;
// A two-queue port files such a message in its second receive queue.
constexpr uint16_t OVM_FLAG_SECOND_QUEUE = 0x0010;

// Routing-level error codes of the header's error word.
constexpr uint32_t OVM_ERR_QUEUE_FULL = 4;
constexpr uint32_t OVM_ERR_NOT_HANDLED = 11;
constexpr uint32_t OVM_ERR_DATA_SIZE = 14;

// Router commands: command ids that ports answer themselves. Every other id outside the
// device-protocol range that no port handles is answered with OVM_ERR_NOT_HANDLED.
constexpr uint16_t OVM_CMD_SYMBOL_VERSION = 250;
constexpr uint16_t OVM_CMD_SET_ROUTER_FLAG = 251;    // no answer
constexpr uint16_t OVM_CMD_CLEAR_ROUTER_FLAG = 252;  // no answer
constexpr uint16_t OVM_CMD_SET_RETAIN_MODE = 253;
constexpr uint16_t OVM_CMD_SET_RETAIN_VALUE = 254;   // 4 data bytes
// Handed to a two-queue port's command hooks; 0x504 is answered with OVM_ERR_NOT_HANDLED.
constexpr uint16_t OVM_CMD_QUEUE_FIRST = 0x500;
constexpr uint16_t OVM_CMD_QUEUE_UNHANDLED = 0x504;
constexpr uint16_t OVM_CMD_QUEUE_LAST = 0x505;

// ---------------------------------------------------------------------------------------------
// Port records

// Part of every port object: the router delivers each message for the port through it. The
// entry takes the context and a message and hands the message to the port.
struct OvmReceiveRecord
{
    void* context;
    void (*entry)(void* context, OvmHeader* message);
    uint64_t reserved[2];  // 0
};
// The two zero words are 64-bit in either build; context and entry are pointers.
static_assert(sizeof(OvmReceiveRecord) == HcLayout(32, 24) && offsetof(OvmReceiveRecord, reserved) == HcLayout(16, 8),
              "receive record");

constexpr uint32_t OVM_PORT_KIND_ROUTE = 0;
constexpr uint32_t OVM_PORT_KIND_REGISTRATION = 1;
constexpr uint16_t OVM_PORT_SETTING_DEFAULT = 80;
constexpr uint32_t OVM_PORT_TYPE_ROUTE = 5;
constexpr uint32_t OVM_PORT_FLAGS_ROUTE = 2;
constexpr uint32_t OVM_PORT_TYPE_UNSET = 0xFFFFFFFFu;
// The name field of a port record holds at most 31 characters; byte 47 of the record is 0.
constexpr size_t OVM_PORT_INFO_NAME_SIZE = 32;

// What a port hands to the router when it opens. Port 0 lets the router choose a number, which
// it writes back into the record.
struct OvmPortInfo
{
    uint32_t kind;
    uint16_t port;
    uint16_t setting;
    uint32_t type;
    uint32_t flags;
    char name[OVM_PORT_INFO_NAME_SIZE];
    OvmReceiveRecord* receive;
};
static_assert(sizeof(OvmPortInfo) == HcLayout(56, 52), "port registration record");
static_assert(offsetof(OvmPortInfo, port) == 4 && offsetof(OvmPortInfo, setting) == 6 &&
                  offsetof(OvmPortInfo, type) == 8 && offsetof(OvmPortInfo, flags) == 12 &&
                  offsetof(OvmPortInfo, name) == 16 && offsetof(OvmPortInfo, receive) == 48,
              "port registration record fields");

// What a port hands to the router to add a route: the first 48 bytes as in OvmPortInfo.
#pragma pack(push, 1)
struct OvmRouteInfo
{
    uint32_t kind;
    uint16_t port;
    uint16_t setting;
    uint32_t type;
    uint32_t flags;
    char name[OVM_PORT_INFO_NAME_SIZE];
    uint32_t reserved48;  // 0
    OvmNetId target;      // resolved when it was relative
};
#pragma pack(pop)
static_assert(sizeof(OvmRouteInfo) == 58, "route record");
static_assert(offsetof(OvmRouteInfo, name) == 16 && offsetof(OvmRouteInfo, reserved48) == 48 &&
                  offsetof(OvmRouteInfo, target) == 52,
              "route record fields");

// A registration record: the given values, the name cut at 31 characters (a null name is
// empty), the rest of the name field 0.
void OvmPortInfoMake(OvmPortInfo* info, uint32_t kind, uint16_t port, uint16_t setting, uint32_t type,
                     uint32_t flags, const char* name, OvmReceiveRecord* receive);
// The unset record: kind 0, port 0, setting 80, type OVM_PORT_TYPE_UNSET, flags 0, "INVALID_PORT".
void OvmPortInfoMakeUnset(OvmPortInfo* info);
// The route record of a port: kind 0, its own number, setting 80, type 5, flags 2.
void OvmRouteInfoMake(OvmRouteInfo* route, uint16_t port, const char* name, const OvmNetId* target);
// The port type as a record with a 64-bit word at byte 48 stores it: 1→6, 2→7, 3→8, 4→9, 5→16,
// 10→11, any other type unchanged.
uint32_t OvmPortTypeMapped(uint32_t type);

// ---------------------------------------------------------------------------------------------
// Port names

// A port keeps its name in a 31-byte field: at most 30 characters, always terminated.
constexpr size_t OVM_PORT_NAME_SIZE = 31;
constexpr size_t OVM_PORT_NAME_LENGTH = 30;
// A route the caller names not: the first 26 characters of the port's name and "_TP".
constexpr size_t OVM_ROUTE_NAME_PREFIX = 26;

// Copies at most 30 characters. A null text changes nothing and answers null; else the name.
char* OvmPortNameSet(char* name, const char* text);
// Adds "." (only to a name that is not empty) and as much of the part as keeps the name within
// 30 characters; a name of 30 characters, or of 29 that needs the dot, takes nothing. A null
// part changes nothing and answers null; else the name.
char* OvmPortNameAppend(char* name, const char* part);
// The default route name of a port into a field of OVM_PORT_NAME_SIZE bytes.
void OvmRouteNameDefault(char* routeName, const char* portName);

// ---------------------------------------------------------------------------------------------
// Address operations. A null record compares as neither equal nor different nor ordered.

OvmAddr* OvmAddrMake(OvmAddr* address, const OvmNetId* netId, uint16_t port);
// All 8 bytes 0.
OvmAddr* OvmAddrClear(OvmAddr* address);
bool OvmAddrEqual(const OvmAddr* a, const OvmAddr* b);
bool OvmAddrNotEqual(const OvmAddr* a, const OvmAddr* b);
// The addresses read as signed little-endian 64-bit numbers: the port is the most significant
// part (so port 0x8000 and above is less than port 1), byte 0 of the id the least.
bool OvmAddrLess(const OvmAddr* a, const OvmAddr* b);
bool OvmAddrGreater(const OvmAddr* a, const OvmAddr* b);

bool OvmNetIdEqual(const OvmNetId* a, const OvmNetId* b);
bool OvmNetIdNotEqual(const OvmNetId* a, const OvmNetId* b);
// Byte by byte from byte 0, unsigned; the first differing byte decides.
bool OvmNetIdLess(const OvmNetId* a, const OvmNetId* b);
bool OvmNetIdGreater(const OvmNetId* a, const OvmNetId* b);
// Byte 2 modulo the bucket count (0 for no buckets).
uint32_t OvmNetIdHash(const OvmNetId* id, uint32_t buckets);
void OvmNetIdClear(OvmNetId* id);
// Relative: bytes 0 to 3 are 0 and bytes 4 and 5 are both non-zero. Such an id stands for the
// local router's id with bytes 4 and 5 replaced.
bool OvmNetIdIsRelative(const OvmNetId* id);
bool OvmNetIdHasLastBytes(const OvmNetId* id);
// A relative id takes the local id's first four bytes (the u32 as it lies in memory); any other
// id is left as it is.
void OvmNetIdResolve(OvmNetId* id, const uint32_t* localFirstFour);
// The resolved copy of the id; the id itself is left.
void OvmNetIdResolved(const OvmNetId* id, OvmNetId* copy, const uint32_t* localFirstFour);

// Reads "%d.%d.%d.%d.%d.%d" (the low 8 bits of each number) or the relative form
// "[%d.%d.%d.%d].%d.%d" (the bracketed part read and dropped: 0.0.0.0.a.b). Any other text, an
// empty or a null one leaves the id all zero; text after the sixth number is ignored. The wide
// form is the CE build's.
void OvmNetIdParse(OvmNetId* id, const char* text);
void OvmNetIdParse(OvmNetId* id, const char16_t* text);

// Clears the word; clears it only when it holds the expected value, answering 1 when it did.
void OvmWordClear(uint32_t* word);
uint32_t OvmWordClearIfEqual(uint32_t* word, uint32_t expected);
