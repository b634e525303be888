// Path elements that end in calls: methods ("#" name), notification-method pairs with their
// argument bytes, properties read and written through accessors, and interface casts.
#include <cstring>

#include "NrpIecTypes.h"
#include "NrpMethodCall.h"
#include "NrpPathParser.h"

namespace
{
// A text with %s is used with one string, the full path or a type name; the texts without it are
// used with none. Keep text and call in step when changing either.
constexpr const char* MSG_NO_UNUSED = "CNrpWatchServerR0::NrpParseSymbol no more unused handles!";
constexpr const char* MSG_METHOD_TYPE_ITEM = "CNrpWatchServerR0::NrpParseSymbol('%s') type of method symbol not found!";
constexpr const char* MSG_METHOD_TYPE_MEMBER = "CNrpWatchServerR0::NrpParseSymbol type ('%s') of method symbol not found!";
constexpr const char* MSG_METHOD_PATH = "CNrpWatchServerR0::NrpParseSymbol('%s') method symbol not found!";
constexpr const char* MSG_METHOD = "CNrpWatchServerR0::NrpParseSymbol method symbol not found!";
constexpr const char* MSG_NOTIFY_MISSING = "CNrpWatchServerR0::NrpParseSymbol('%s') notification methods not found!";
constexpr const char* MSG_NOTIFY_MEMORY = "CNrpWatchServerR0::NrpParseSymbol no memory for notification methods!";
constexpr const char* MSG_PROPERTY_TYPE_OBJECT = "CNrpWatchServerR0::NrpParseSymbol type ('%s') of property symbol not found!";
constexpr const char* MSG_PROPERTY_PATH = "CNrpWatchServerR0::NrpParseSymbol('%s') property symbol not found!";
constexpr const char* MSG_PROPERTY_PATH_MEMBER = "CNrpWatchServerR0::NrpParseSymbol('%s') peroperty symbol not found!";
constexpr const char* MSG_NO_ACCESSOR_PATH = "CNrpWatchServerR0::NrpParseSymbol('%s') no getter or setter found!";
constexpr const char* MSG_NO_ACCESSOR = "CNrpWatchServerR0::NrpParseSymbol no getter or setter found!";
constexpr const char* MSG_NOT_REFERENCE =
    "CNrpWatchServerR0::NrpParseSymbol invalid type name ('%s' missing REFERENCE TO)!";
constexpr const char* MSG_PROPERTY_TYPE = "CNrpWatchServerR0::NrpParseSymbol('%s') type of property symbol not found!";

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that IsHex accepts; anything else would fall through to the upper-case
// branch and give a meaningless value.
uint8_t HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f')
        return uint8_t(c - 'a' + 10);
    return uint8_t(c - 'A' + 10);
}

// "(" hex ")" in one method's text. False when a character between valid parentheses is no
// hex digit. Parentheses of another distance are noted only for a single method.
bool SplitParentheses(char* from, bool single, char*& open, char*& close, uint32_t& count, CNrpTextCuts& cuts)
{
    open = std::strchr(from, '(');
    close = open != nullptr ? std::strchr(open + 1, ')') : nullptr;
    if (close == nullptr)
    {
        open = nullptr;
        return true;
    }
    uint64_t distance = uint64_t(close - open);
    // An odd distance means an even number of digits. "(0A1B)" has distance 5, so 4 digits and
    // count 2; "()" has distance 1 and holds no bytes.
    if (distance > 2 && distance % 2 == 1)
    {
        // All digits are checked before the first cut, so a bad one leaves this part of the text
        // as it was.
        for (char* c = open + 1; c < close; ++c)
        {
            if (!IsHex(*c))
                return false;
        }
        count = uint32_t((distance - 1) / 2);
        cuts.Cut(open);
        cuts.Cut(close);
        return true;
    }
    // For a single method, empty or odd-length parentheses stay noted with count 0. MethodElement
    // then sees firstOpen set and takes the notification route instead of making a plain method
    // entry.
    if (!single)
    {
        open = nullptr;
        close = nullptr;
    }
    return true;
}

// Adds up the declared sizes of the inputs. The sum is compared with the number of bytes written
// in the path, so a counted or string parameter enters with its declared size, not with the length
// of its data.
uint64_t InputBytes(const NrpMethodEntry* method)
{
    uint64_t sum = 0;
    for (uint16_t j = 0; j < NrpMethodParamCount(method); ++j)
    {
        const NrpParameterEntry* p = NrpMethodParameter(method, j);
        if ((NrpParamFlags(p) & NRP_PARAMF_IN) != 0)
            sum += NrpParamSize(p);
    }
    return sum;
}

// The room one call's results need by declaration: the return value plus each output parameter.
uint64_t ResultBytes(const NrpMethodEntry* method)
{
    uint64_t sum = NrpMethodReturnSize(method);
    for (uint16_t j = 0; j < NrpMethodParamCount(method); ++j)
    {
        const NrpParameterEntry* p = NrpMethodParameter(method, j);
        if ((NrpParamFlags(p) & NRP_PARAMF_OUT) != 0)
            sum += NrpParamSize(p);
    }
    return sum;
}

// Turns two digits into one byte, the high half first, so "1F" gives 0x1F. The digits must have
// passed SplitParentheses, and out needs room for count bytes.
void HexBytes(const char* digits, uint32_t count, uint8_t* out)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = uint8_t((HexValue(digits[2 * i]) << 4) | HexValue(digits[2 * i + 1]));
}
}  // namespace

// Splits "A(01)#B(0203)" into the names A and B with 1 and 2 argument bytes. The parts of spec
// point into text, so text has to outlive spec.
void NrpSplitMethodSpec(NrpMethodSpec& spec, char* text, CNrpTextCuts& cuts)
{
    // Remembers the cuts made by earlier path steps, so that undoing this split leaves those in
    // place.
    const uint32_t mark = cuts.Count();
    spec = NrpMethodSpec{};
    spec.firstName = text;
    // The search starts at the second character, so a leading '#' belongs to the first name and
    // does not separate two names. Empty text has no second character to start from.
    char* hash = text[0] != 0 ? std::strchr(text + 1, '#') : nullptr;
    if (hash != nullptr)
    {
        // Cutting here first keeps the search for the first method's parentheses from running into
        // the second method's text.
        cuts.Cut(hash);
        spec.secondHash = hash;
        spec.secondName = hash + 1;
    }
    const bool single = hash == nullptr;
    // For a single name the search also skips the first character, so an opening parenthesis there
    // counts as part of the name.
    bool hex = SplitParentheses(single ? text + (text[0] != 0 ? 1 : 0) : text, single, spec.firstOpen, spec.firstClose,
                                spec.firstCount, cuts);
    if (hex && !single)
        hex = SplitParentheses(spec.secondName, false, spec.secondOpen, spec.secondClose, spec.secondCount, cuts);
    if (!hex)
    {
        // One plain name, as written.
        cuts.RestoreTo(mark);
        // The first half may have been split before the second one failed, so the whole spec is
        // reset and not just the failing part.
        spec = NrpMethodSpec{};
        spec.firstName = text;
    }
}

// Packs a method pair and its argument bytes into one allocation. Null means that the byte counts
// do not match the methods, that the size does not fit 32 bits or that memory ran out;
// MethodElement gives the same answer to all of them.
NrpNotificationMethods* CNrpWatchServerR0::NrpBuildNotificationMethods(const NrpMethodSpec& spec,
                                                                       const NrpMethodEntry* first,
                                                                       const NrpMethodEntry* second)
{
    // The bytes in the path must match the declared inputs exactly, and bytes for a second method
    // are refused when there is none. Later calls can therefore pass firstCount as the input
    // length.
    if (InputBytes(first) != spec.firstCount || (second != nullptr ? InputBytes(second) : 0) != spec.secondCount)
        return nullptr;
    // Each method gets its bytes twice: the original and a working copy beside it. With counts 1
    // and 2 the record takes 32 + 6 = 38 bytes.
    uint64_t size = sizeof(NrpNotificationMethods) + 2 * (uint64_t{spec.firstCount} + spec.secondCount);
    if (size > UINT32_MAX)
        return nullptr;
    auto* record = static_cast<NrpNotificationMethods*>(MemAllocate(uint32_t(size)));
    if (record == nullptr)
        return nullptr;
    std::memset(static_cast<void*>(record), 0, size);
    record->first = first;
    record->second = second;
    record->firstCount = spec.firstCount;
    record->secondCount = spec.secondCount;
    record->secondResultSize = second != nullptr ? uint32_t(ResultBytes(second)) : 0;
    if (spec.firstOpen != nullptr && spec.firstCount != 0)
        HexBytes(spec.firstOpen + 1, spec.firstCount, record->Arguments());
    // The second method's bytes start behind both areas of the first, at 2 * firstCount.
    // NrpNotifyMethodResult relies on the same layout when it uses the area at firstCount as its
    // copy.
    if (spec.secondOpen != nullptr && spec.secondCount != 0)
        HexBytes(spec.secondOpen + 1, spec.secondCount, record->Arguments() + 2 * uint64_t{spec.firstCount});
    return record;
}

// Two ways to qualify: the caller's flags admit interfaces and the type carries a type GUID, or
// the upper 16 bits of the type's word are not 0, whatever the flags say.
bool CNrpPathParser::IsInterface(const NrpDataTypeEntry* type, uint32_t flags) const
{
    if ((flags & NRP_PARSE_INTERFACE) != 0 && (NrpTypeFlags(type) & NRP_TYPEF_TYPEGUID) != 0)
        return true;
    return (NrpTypeWord8(type) >> 16) != 0;
}

// True also covers a path without a cast: lookup then stays as it was and interfaceType is null.
// False means the named type is unknown or is no interface, and lookup is unchanged in that case
// too.
bool CNrpPathParser::InterfaceCast(char*& text, uint32_t flags, NrpDataTypeIndexEntry*& lookup,
                                   const NrpDataTypeEntry*& interfaceType)
{
    interfaceType = nullptr;
    const char* interfaceName = TakeInterfaceCast(text);
    if (interfaceName == nullptr)
        return true;
    NrpDataTypeIndexEntry* cast = NrpSearchTypes(m.table, interfaceName);
    if (cast == nullptr || !IsInterface(cast->type, flags))
        return false;
    // Both results are needed: lookup makes the following name search use the interface's methods,
    // and interfaceType goes into the handle so that the object can be converted when it is
    // called.
    lookup = cast;
    interfaceType = cast->type;
    return true;
}

// Makes the handle for a method or a notification pair. Without member the symbol itself is the
// object and its type, offset and flags come from m; with member they come from that item. The
// entry addresses the object, not the method.
NrpHandleEntry* CNrpPathParser::MethodElement(char* text, const MemberContext* member)
{
    const char* ownerName = member != nullptr ? NrpTypeTypeName(member->item) : m.typeName;
    const uint32_t offset = member != nullptr ? member->offset : m.offset;
    const uint32_t ownFlags = member != nullptr ? NrpTypeFlags(member->item) : m.flags;
    // Casts are taken off the front of text before the names are split, so the order of these
    // steps follows the order in the path.
    TakeCast(text, ownerName);
    NrpDataTypeIndexEntry* owner = s.NrpFindDataTypeAlias(ownerName, m.table, 1);
    if (owner == nullptr)
    {
        return member != nullptr ? Fail(NRPERR_SYMBOL_NOT_FOUND, MSG_METHOD_TYPE_MEMBER, ownerName)
                                 : Fail(NRPERR_SYMBOL_NOT_FOUND, MSG_METHOD_TYPE_ITEM, m.fullPath);
    }
    NrpDataTypeIndexEntry* lookup = owner;
    const NrpDataTypeEntry* interfaceType = nullptr;
    if (!InterfaceCast(text, ownFlags, lookup, interfaceType))
        return Fail(member != nullptr ? NRPERR_SYMBOL_NOT_FOUND : NRPERR_NOT_FOUND, MSG_METHOD_PATH, m.fullPath);
    NrpMethodSpec spec{};
    NrpSplitMethodSpec(spec, text, cuts);
    // Marks that the address holds a pointer to the object rather than the object itself.
    // NrpNotifyMethodResult loads that pointer before the call.
    const uint32_t objectFlag = (ownFlags & NRP_PARSE_OBJECTPTR) != 0 ? NRP_ENTRY_OBJECTPTR : 0;

    // Neither a second name nor parentheses: an ordinary method whose arguments arrive with each
    // call, so no argument record is built.
    if (spec.secondHash == nullptr && spec.firstOpen == nullptr)
    {
        const NrpMethodEntry* method = s.NrpFindMethod(lookup, spec.firstName, 1);
        if (method == nullptr)
            return member != nullptr ? Fail(NRPERR_SYMBOL_NOT_FOUND, MSG_METHOD_PATH, m.fullPath)
                                     : Fail(NRPERR_SYMBOL_NOT_FOUND, MSG_METHOD);
        NrpHandleEntry* entry = NewEntry(m.reuse, MSG_NO_UNUSED, nullptr);
        if (entry == nullptr)
            return nullptr;
        CNrpWatchServerR0::NrpSetEntryAddress(entry, m.group, offset);
        // The type stays that of the owner even after an interface cast; the interface is kept
        // separately in interfaceType.
        entry->type = owner->type;
        entry->size = 0;
        entry->method = method;
        entry->interfaceType = interfaceType;
        entry->flags |= NRP_ENTRY_CALLS | objectFlag;
        return entry;
    }

    const NrpMethodEntry* first = s.NrpFindMethod(lookup, spec.firstName, 1);
    const NrpMethodEntry* second = spec.secondHash != nullptr ? s.NrpFindMethod(lookup, spec.secondName, 1) : nullptr;
    if (first == nullptr || (spec.secondHash != nullptr && second == nullptr))
        return Fail(NRPERR_NO_MEMORY, MSG_NOTIFY_MISSING, m.fullPath);
    // Built before a handle is taken, so arguments that do not fit use up no handle.
    NrpNotificationMethods* record = s.NrpBuildNotificationMethods(spec, first, second);
    if (record == nullptr)
        return Fail(NRPERR_NO_MEMORY, MSG_NOTIFY_MEMORY);
    NrpHandleEntry* entry = s.TakeEntry(m.table, m.reuse);
    if (entry == nullptr)
    {
        // No entry refers to the record yet, so it has to be freed here or it would be lost.
        s.MemFree(record);
        return Fail(NRPERR_NO_MORE_HANDLES, MSG_NO_UNUSED);
    }
    entry->symbol = m.symbol;
    CNrpWatchServerR0::NrpSetEntryAddress(entry, m.group, offset);
    entry->type = owner->type;
    entry->size = 8;
    // From here the record is reached through the entry. The flags tell which part of second is in
    // use: notification with NRP_ENTRY_NOTIFYMETHODS, setter with NRP_ENTRY_PROPERTY.
    entry->second.notification = record;
    entry->interfaceType = interfaceType;
    entry->flags |= NRP_ENTRY_NOTIFYMETHODS | objectFlag;
    // The first method's own flag is not enough: the hook for the memory group must also answer
    // false. Without the resulting entry flag NrpNotifyMethodResult refuses the handle.
    if ((NrpMethodFlags(first) & NRP_METHODF_UNLOCKED) != 0 && !s.NrpNotifyMethodGroupHook(m.group))
        entry->flags |= NRP_ENTRY_NOTIFYUNLOCKED;
    return entry;
}

// Makes the handle for a property named directly on an object. Reads and writes go through the
// accessor methods stored in the entry; the address is that of the object, since the accessors are
// called on it.
NrpHandleEntry* CNrpPathParser::ObjectProperty(char* text, const MemberContext* member)
{
    const char* objectName = member != nullptr ? NrpTypeTypeName(member->item) : m.typeName;
    const uint32_t offset = member != nullptr ? member->offset : m.offset;
    const uint32_t ownFlags = member != nullptr ? NrpTypeFlags(member->item) : m.flags;
    TakeCast(text, objectName);
    NrpDataTypeIndexEntry* object = s.NrpFindDataTypeAlias(objectName, m.table, 1);
    if (object == nullptr)
        return Fail(NRPERR_SYMBOL_NOT_FOUND, MSG_PROPERTY_TYPE_OBJECT, objectName);
    NrpDataTypeIndexEntry* lookup = object;
    const NrpDataTypeEntry* interfaceType = nullptr;
    if (!InterfaceCast(text, ownFlags, lookup, interfaceType))
        return Fail(NRPERR_SYMBOL_NOT_FOUND, member != nullptr ? MSG_PROPERTY_PATH_MEMBER : MSG_PROPERTY_PATH,
                    m.fullPath);
    uint16_t position = 0;
    uint16_t nameLength = 0;
    const NrpDataTypeEntry* item = s.NrpFindMember(lookup, text, &position, &nameLength, m.selector);
    // An ordinary member of that name is refused as well, because this route ends in accessor
    // calls.
    if (item == nullptr || (NrpTypeFlags(item) & NRP_TYPEF_PROPERTY) == 0)
        return Fail(NRPERR_SYMBOL_NOT_FOUND, MSG_PROPERTY_PATH, m.fullPath);
    char* after = text + NrpPathNameLength(text);
    // The accessors are searched with the name from the type's item and not with the path text,
    // which may go on behind the name. The search uses the interface when the path had a cast.
    const NrpMethodEntry* getter =
        CNrpWatchServerR0::NrpFindAccessor(lookup, "__get", NrpTypeName(item), NrpTypeNameLength(item));
    const NrpMethodEntry* setter =
        CNrpWatchServerR0::NrpFindAccessor(lookup, "__set", NrpTypeName(item), NrpTypeNameLength(item));
    // One accessor is enough: a property with just a getter or just a setter gets a handle with
    // the other pointer null.
    if (getter == nullptr && setter == nullptr)
        return Fail(NRPERR_SERVICE_NOT_SUPPORTED, MSG_NO_ACCESSOR_PATH, m.fullPath);

    const NrpDataTypeEntry* entryType = lookup->type;
    if (member == nullptr)
    {
        // For a property of the symbol itself the entry carries the property's own type, so that
        // type must be found; for a property of a member it keeps the type in which the property
        // was looked up.
        NrpDataTypeIndexEntry* own = s.NrpFindDataTypeAlias(NrpTypeTypeName(item), m.table, 1);
        if (own == nullptr)
            return Fail(NRPERR_SYMBOL_NOT_FOUND, MSG_PROPERTY_TYPE, m.fullPath);
        entryType = own->type;
    }

    NrpHandleEntry* chain = nullptr;
    if ((NrpTypeFlags(item) & NRP_TYPEF_REFERENCE) != 0)
    {
        const char* referenceName = NrpTypeTypeName(item);
        // A property's type name can be an alias, so the aliases are followed until the name shows
        // the REFERENCE TO prefix. The error text below still gives the name as declared.
        s.NrpFollowAliasesToPrefix(m.table, "REFERENCE TO ", referenceName);
        if (!NrpStartsWith(referenceName, "REFERENCE TO "))
            return Fail(member != nullptr ? NRPERR_SYMBOL_NOT_FOUND : NRPERR_NOT_FOUND, MSG_NOT_REFERENCE,
                        NrpTypeTypeName(item));
        // 13 is the length of "REFERENCE TO ", blank included, so "REFERENCE TO INT" leaves "INT".
        const char* referenced = referenceName + 13;
        TakeCast(after, referenced);
        // The rest of the path behind the property name applies to the referenced value, so it is
        // resolved into a chain of further entries before the property's own entry is made. On
        // null the error is passed up as it is.
        chain = Indirection(referenced, after, NRP_IG_REFERENCED, true);
        if (chain == nullptr)
            return nullptr;
    }

    NrpHandleEntry* entry = NewEntry(m.reuse, MSG_NO_UNUSED, chain);
    if (entry == nullptr)
        return nullptr;
    CNrpWatchServerR0::NrpSetEntryAddress(entry, m.group, offset);
    entry->size = NrpTypeItemSize(item);
    entry->flags |= NRP_ENTRY_CALLS | NRP_ENTRY_PROPERTY |
                    ((NrpTypeFlags(item) & NRP_TYPEF_OBJECTPTR) != 0 ? NRP_ENTRY_OBJECTPTR : 0);
    entry->method = getter;
    entry->second.setter = setter;
    entry->memberIndex = position;
    entry->memberRadix = 1;
    entry->interfaceType = interfaceType;
    entry->type = entryType;
    return entry;
}

// Makes the entry for a property that the caller has already found in owner. It differs from
// ObjectProperty in that the entry's type is the item itself and any chain for the rest of the
// path comes ready-made from the caller.
NrpHandleEntry* CNrpPathParser::PropertyMember(NrpDataTypeIndexEntry* owner, const NrpDataTypeEntry* item,
                                               uint16_t position, uint32_t offset, NrpHandleEntry* chain)
{
    const NrpMethodEntry* getter =
        CNrpWatchServerR0::NrpFindAccessor(owner, "__get", NrpTypeName(item), NrpTypeNameLength(item));
    const NrpMethodEntry* setter =
        CNrpWatchServerR0::NrpFindAccessor(owner, "__set", NrpTypeName(item), NrpTypeNameLength(item));
    if (getter == nullptr && setter == nullptr)
    {
        // This failure comes before NewEntry gets the chain, so the chain has to be released here.
        Release(chain);
        return Fail(NRPERR_SERVICE_NOT_SUPPORTED, MSG_NO_ACCESSOR);
    }
    NrpHandleEntry* entry = NewEntry(m.reuse, MSG_NO_UNUSED, chain);
    if (entry == nullptr)
        return nullptr;
    CNrpWatchServerR0::NrpSetEntryAddress(entry, m.group, offset);
    entry->flags |= NRP_ENTRY_CALLS | NRP_ENTRY_PROPERTY |
                    ((NrpTypeFlags(item) & NRP_TYPEF_OBJECTPTR) != 0 ? NRP_ENTRY_OBJECTPTR : 0);
    entry->type = item;
    entry->size = NrpTypeItemSize(item);
    entry->memberIndex = position;
    entry->memberRadix = 1;
    // Either pointer may be null, so code that uses the entry has to check the one it needs.
    entry->method = getter;
    entry->second.setter = setter;
    return entry;
}

// ---- The result of a notification method --------------------------------------------------------

uint32_t CNrpWatchServerR0::NrpNotifyMethodResult(const OvmAddr* target, uint32_t notificationHandle,
                                                  uint32_t outputLength, uint64_t time, uint32_t pairHandle)
{
    // Calls the first method of a pair and sends its result as a device notification. Returns 0
    // once the message has been sent and 1 for any failure, without telling which.
    NrpHandleEntry* entry = NrpGetDynSymbolArrayEntry(pairHandle, nullptr);
    const uint32_t needed = NRP_ENTRY_NOTIFYMETHODS | NRP_ENTRY_NOTIFYUNLOCKED;
    // Both flags are required: a pair that was not marked unlocked when its handle was made is
    // refused here.
    if (entry == nullptr || (entry->flags & needed) != needed || entry->second.notification == nullptr ||
        target == nullptr)
        return 1;
    NrpNotificationMethods* record = entry->second.notification;
    // The fixed part must cover the OvmHeader and the 28 stream bytes ahead of the sample. The sum
    // is made in 64 bits so that a large outputLength is refused instead of wrapping to a small
    // allocation.
    const uint64_t messageSize = uint64_t{outputLength} + 60;
    if (messageSize > UINT32_MAX)
        return 1;
    auto* message = static_cast<uint8_t*>(AllocBody(uint32_t(messageSize)));
    if (message == nullptr)
        return 1;
    std::memset(message, 0, messageSize);
    // Filled apart from the message and copied in at the end, because dataLength is known only
    // after the method has run.
    OvmHeader header{};
    header.target = *target;
    NrpGetOwnAddr(&header.source);
    header.commandId = NRP_CMD_DEVICE_NOTIFICATION;
    header.stateFlags = 0x0004;
    header.invokeId = 1;
    uint8_t* stream = message + sizeof(OvmHeader);
    NrpPutU32(stream, 4, 1);          // one stamp
    NrpPutU64(stream, 8, time);
    NrpPutU32(stream, 16, 1);         // one sample
    NrpPutU32(stream, 20, notificationHandle);
    // The method writes its result straight into the message, so there is no second copy of the
    // data.
    uint8_t* sample = stream + 28;

    bool locked = true;
    Lock();
    // The flag decides whether the method runs with or without the lock. locked keeps track of it,
    // so the lock is released once on either way.
    if ((NrpMethodFlags(record->first) & NRP_METHODF_UNLOCKED) != 0)
    {
        Unlock();
        locked = false;
    }
    NrpHandleEntry* last = entry;
    void* address = entry->dataAddress;
    uint32_t length = entry->size;
    uint32_t size = entry->size;
    // Goes in as the room for the sample and comes back as the number of bytes the method
    // delivered.
    uint32_t delivered = outputLength;
    IHcUnknown* holder = nullptr;
    bool called = false;
    if (NrpResolveHandleData(last, address, length, size) == 0 && address != nullptr)
    {
        void* object = address;
        if ((entry->flags & NRP_ENTRY_OBJECTPTR) != 0)
            std::memcpy(&object, address, sizeof object);
        void* context = NrpGetMethodContext();
        object = NrpResolveInterfaceCast(context, entry, object, &holder);
        // By-reference parameters let the method write into its input. Running it on the copy
        // keeps the original bytes intact, so the next notification starts with the same
        // arguments.
        uint8_t* copy = record->Arguments() + record->firstCount;
        std::memcpy(copy, record->Arguments(), record->firstCount);
        called = object != nullptr && NrpCallMethod(record->first, object, record->firstCount, copy, &delivered, sample,
                                                    context, 0, 0) == 0;
    }
    if (locked)
        Unlock();
    // Released after the call, because the object used for the call may depend on what holder
    // refers to. This also runs when the address was not resolved.
    HcReleaseAndClear(holder);
    if (!called)
    {
        FreeBody(message);
        return 1;
    }
    // The lengths follow what was delivered, not what was allocated. With 4 bytes delivered,
    // dataLength is 32, the stream length is 28 because it leaves out its own 4 bytes, and the
    // sample size is 4.
    header.dataLength = delivered + 28;
    std::memcpy(message, &header, sizeof header);
    NrpPutU32(stream, 0, delivered + 24);
    NrpPutU32(stream, 24, delivered);
    return NrpSendMessage(reinterpret_cast<OvmHeader*>(message)) == 0 ? 0 : 1;
}
