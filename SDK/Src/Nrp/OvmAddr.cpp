/*
 * Builds, compares, parses and resolves routing addresses, and fills the port records and port
 * names that go with them. Text parsing yields an id that may be relative; OvmNetIdResolve
 * completes it with the local router's first four bytes. The two record makers share FillPortHead,
 * and names are cut and zero-filled through CopyName. Pointers to records are checked for null, so
 * a null one leads to no action or a neutral answer. All state lies with the caller, and only the
 * two word functions at the end work atomically.
 */
#include "OvmAddr.h"

#include <cstring>

#include "NrpScan.h"

namespace
{
const char kUnsetPortName[] = "INVALID_PORT";
const char kDefaultRouteSuffix[] = "_TP";
constexpr size_t kNetIdBytes = sizeof(OvmNetId);

// At most `limit` characters of the text into a field that is zero behind them.
void CopyName(char* field, size_t fieldSize, const char* text, size_t limit)
{
    // Clearing the whole field first is what terminates the name, so limit must be below
    // fieldSize. It also means that the text must not lie inside the field.
    std::memset(field, 0, fieldSize);
    if (text != nullptr)
        std::memcpy(field, text, strnlen(text, limit));
}

int64_t AsSigned64(const OvmAddr* address)
{
    int64_t value;
    // memcpy, because an address need not be aligned for a 64-bit read. The id fills the low 48
    // bits and the port the high 16, so port 1 with a zero id reads as 2^48, above every id on
    // port 0.
    std::memcpy(&value, address, sizeof value);
    return value;
}

template <typename Char>
void ParseNetId(OvmNetId* id, const Char* text)
{
    if (id == nullptr)
        return;
    OvmNetIdClear(id);
    if (text == nullptr || text[0] == 0)
        return;
    int32_t numbers[6];
    // Each form gets a fresh scanner, since a failed attempt may have moved the first one on. The
    // numbers are used only when all six were read, as the array starts uninitialized.
    if (CNrpTextScanner<Char>(text).ReadForm("%d.%d.%d.%d.%d.%d", numbers) == 6)
    {
        for (size_t i = 0; i < kNetIdBytes; ++i)
            id->b[i] = static_cast<uint8_t>(numbers[i]);
        return;
    }
    if (CNrpTextScanner<Char>(text).ReadForm("[%d.%d.%d.%d].%d.%d", numbers) == 6)
    {
        // Bytes 0 to 3 stay 0 from the clearing above. With both last numbers non-zero in their
        // low bytes, the result is an id that OvmNetIdIsRelative accepts.
        id->b[4] = static_cast<uint8_t>(numbers[4]);
        id->b[5] = static_cast<uint8_t>(numbers[5]);
    }
}


// The first 48 bytes, which the registration and the route record share.
template <typename Record>
void FillPortHead(Record* record, uint32_t kind, uint16_t port, uint16_t setting, uint32_t type, uint32_t flags,
                  const char* name)
{
    record->kind = kind;
    record->port = port;
    record->setting = setting;
    record->type = type;
    record->flags = flags;
    CopyName(record->name, sizeof record->name, name, sizeof record->name - 1);
}
}  // namespace

void OvmPortInfoMake(OvmPortInfo* info, uint32_t kind, uint16_t port, uint16_t setting, uint32_t type,
                     uint32_t flags, const char* name, OvmReceiveRecord* receive)
{
    if (info == nullptr)
        return;
    FillPortHead(info, kind, port, setting, type, flags, name);
    // Only the pointer is stored, so the receive record must live as long as it is used through
    // this one.
    info->receive = receive;
}

void OvmPortInfoMakeUnset(OvmPortInfo* info)
{
    OvmPortInfoMake(info, OVM_PORT_KIND_ROUTE, 0, OVM_PORT_SETTING_DEFAULT, OVM_PORT_TYPE_UNSET, 0, kUnsetPortName,
                    nullptr);
}

void OvmRouteInfoMake(OvmRouteInfo* route, uint16_t port, const char* name, const OvmNetId* target)
{
    if (route == nullptr)
        return;
    FillPortHead(route, OVM_PORT_KIND_ROUTE, port, OVM_PORT_SETTING_DEFAULT, OVM_PORT_TYPE_ROUTE, OVM_PORT_FLAGS_ROUTE,
                 name);
    route->reserved48 = 0;
    // The target is copied as given, and a relative id stays relative here; a caller that wants it
    // resolved does that first.
    if (target != nullptr)
        route->target = *target;
    else
        OvmNetIdClear(&route->target);
}

uint32_t OvmPortTypeMapped(uint32_t type)
{
    // None of the mapped values is itself remapped, so a second call changes nothing. The mapping
    // cannot be undone, since 1 and 6 both give 6.
    switch (type)
    {
    case 1: return 6;
    case 2: return 7;
    case 3: return 8;
    case 4: return 9;
    case 5: return 16;
    case 10: return 11;
    default: return type;
    }
}

char* OvmPortNameSet(char* name, const char* text)
{
    if (name == nullptr || text == nullptr)
        return nullptr;
    CopyName(name, OVM_PORT_NAME_SIZE, text, OVM_PORT_NAME_LENGTH);
    return name;
}

char* OvmPortNameAppend(char* name, const char* part)
{
    if (name == nullptr || part == nullptr)
        return nullptr;
    size_t length = strnlen(name, OVM_PORT_NAME_LENGTH);
    size_t dot = length > 0 ? 1 : 0;
    // There must be room for the dot and at least one character: 28 characters still take the dot
    // and one more, 29 take nothing.
    if (length + dot >= OVM_PORT_NAME_LENGTH)
        return name;
    if (dot != 0)
        name[length++] = '.';
    // The dot is already counted in length. An empty part adds nothing more, so the name then ends
    // in the dot.
    size_t added = strnlen(part, OVM_PORT_NAME_LENGTH - length);
    std::memcpy(name + length, part, added);
    name[length + added] = '\0';
    return name;
}

void OvmRouteNameDefault(char* routeName, const char* portName)
{
    if (routeName == nullptr)
        return;
    CopyName(routeName, OVM_PORT_NAME_SIZE, portName, OVM_ROUTE_NAME_PREFIX);
    // The size includes the terminator: 26 + 3 + 1 bytes fit the 31-byte field. A null port name
    // leaves just "_TP".
    std::memcpy(routeName + strnlen(routeName, OVM_ROUTE_NAME_PREFIX), kDefaultRouteSuffix, sizeof kDefaultRouteSuffix);
}

OvmAddr* OvmAddrMake(OvmAddr* address, const OvmNetId* netId, uint16_t port)
{
    if (address == nullptr)
        return nullptr;
    if (netId != nullptr)
        address->netId = *netId;
    else
        OvmNetIdClear(&address->netId);
    address->port = port;
    return address;
}

OvmAddr* OvmAddrClear(OvmAddr* address)
{
    if (address != nullptr)
        std::memset(address, 0, sizeof *address);
    return address;
}

bool OvmAddrEqual(const OvmAddr* a, const OvmAddr* b)
{
    return a != nullptr && b != nullptr && std::memcmp(a, b, sizeof *a) == 0;
}

bool OvmAddrNotEqual(const OvmAddr* a, const OvmAddr* b)
{
    // Not written as the negation of OvmAddrEqual, which would call a null record different.
    return a != nullptr && b != nullptr && std::memcmp(a, b, sizeof *a) != 0;
}

bool OvmAddrLess(const OvmAddr* a, const OvmAddr* b)
{
    return a != nullptr && b != nullptr && AsSigned64(a) < AsSigned64(b);
}

bool OvmAddrGreater(const OvmAddr* a, const OvmAddr* b) { return OvmAddrLess(b, a); }

bool OvmNetIdEqual(const OvmNetId* a, const OvmNetId* b)
{
    return a != nullptr && b != nullptr && std::memcmp(a, b, kNetIdBytes) == 0;
}

bool OvmNetIdNotEqual(const OvmNetId* a, const OvmNetId* b)
{
    return a != nullptr && b != nullptr && std::memcmp(a, b, kNetIdBytes) != 0;
}

bool OvmNetIdLess(const OvmNetId* a, const OvmNetId* b)
{
    // memcmp compares as unsigned bytes from the first on.
    return a != nullptr && b != nullptr && std::memcmp(a, b, kNetIdBytes) < 0;
}

bool OvmNetIdGreater(const OvmNetId* a, const OvmNetId* b) { return OvmNetIdLess(b, a); }

uint32_t OvmNetIdHash(const OvmNetId* id, uint32_t buckets)
{
    // Only one byte goes in, so at most 256 buckets are ever used, however many there are.
    return id != nullptr && buckets != 0 ? id->b[2] % buckets : 0;
}

void OvmNetIdClear(OvmNetId* id)
{
    if (id != nullptr)
        std::memset(id, 0, kNetIdBytes);
}

bool OvmNetIdHasLastBytes(const OvmNetId* id) { return id != nullptr && id->b[4] != 0 && id->b[5] != 0; }

bool OvmNetIdIsRelative(const OvmNetId* id)
{
    // OvmNetIdHasLastBytes must come first, as it also rules out a null id before the bytes are
    // read.
    return OvmNetIdHasLastBytes(id) && id->b[0] == 0 && id->b[1] == 0 && id->b[2] == 0 && id->b[3] == 0;
}

void OvmNetIdResolve(OvmNetId* id, const uint32_t* localFirstFour)
{
    // Bytes 4 and 5 are kept. Once a non-zero local id has been filled in, the id is no longer
    // relative and a second call leaves it alone.
    if (localFirstFour != nullptr && OvmNetIdIsRelative(id))
        std::memcpy(id->b, localFirstFour, 4);
}

void OvmNetIdResolved(const OvmNetId* id, OvmNetId* copy, const uint32_t* localFirstFour)
{
    if (id == nullptr || copy == nullptr)
        return;
    *copy = *id;
    OvmNetIdResolve(copy, localFirstFour);
}

void OvmNetIdParse(OvmNetId* id, const char* text) { ParseNetId(id, text); }

void OvmNetIdParse(OvmNetId* id, const char16_t* text) { ParseNetId(id, text); }

void OvmWordClear(uint32_t* word)
{
    if (word != nullptr)
        __atomic_store_n(word, 0u, __ATOMIC_SEQ_CST);
}

uint32_t OvmWordClearIfEqual(uint32_t* word, uint32_t expected)
{
    if (word == nullptr)
        return 0;
    // The strong form is used, so 0 means that the word really held another value. On failure the
    // builtin writes the value found into expected, which is only the local copy.
    return __atomic_compare_exchange_n(word, &expected, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ? 1 : 0;
}
