// The symbol-path parser: members, array indices, ranges, partial indices, element lists, bits,
// dereferences and arrays of open length. Methods, properties and interface casts are in
// NrpMethodElements.cpp.
#include "NrpPathParser.h"

#include <cstring>

#include "NrpIecTypes.h"
#include "NrpSymbolValidator.h"

namespace
{
constexpr const char* MSG_NO_UNUSED = "CNrpWatchServerR0::NrpParseSymbol no more unused handles!";
constexpr const char* MSG_NO_HANDLES = "CNrpWatchServerR0::NrpParseSymbol no more handles!";
constexpr const char* MSG_PROPERTY_LAST = "CNrpWatchServerR0::NrpParseSymbol('%s') property has to be last subitem!";
constexpr const char* MSG_BAD_ARRAY_INDEX = "CNrpWatchServerR0::NrpParseSymbol('%s') invalid array index!";
constexpr const char* MSG_DIMS_TOO_HIGH = "CNrpWatchServerR0::NrpParseSymbol('%s') array dimensions to high!";
constexpr const char* MSG_TOO_MANY_OPEN = "CNrpWatchServerR0::NrpParseSymbol('%s') anysize array to much dimensions!";
constexpr const char* MSG_BAD_INDEX = "CNrpWatchServerR0::NrpParseSymbol('%s') invalid index!";
constexpr const char* MSG_DOUBLE_ANYSIZE = "CNrpWatchServerR0::NrpParseSymbol('%s') double anysize array detected!";

constexpr uint32_t MAX_OPEN_DIMS = 3;
constexpr uint32_t MAX_OPEN_LENGTH_DIMS = 4;

// An index as "%d" prints it: an optional "-", digits without a leading zero (0 itself aside),
// within i32. Answers the characters read, 0 when there is no such number.
uint32_t ReadIndex(const char* text, int32_t& value)
{
    uint32_t i = text[0] == '-' ? 1 : 0;
    if (text[i] < '0' || text[i] > '9')
        return 0;
    // A lone "0" passes, but "05" and "-0" do not, so each number has exactly one accepted
    // spelling.
    if (text[i] == '0' && ((text[i + 1] >= '0' && text[i + 1] <= '9') || i == 1))
        return 0;  // "01", "-0"
    int64_t n = 0;
    for (; text[i] >= '0' && text[i] <= '9'; ++i)
    {
        n = n * 10 + (text[i] - '0');
        // The limit is one above INT32_MAX so that "-2147483648" gets through; the positive
        // 2147483648 is refused after the sign is applied. Testing after each digit also keeps n
        // far from the int64_t limit however long the digit string is.
        if (n > int64_t{INT32_MAX} + 1)
            return 0;
    }
    n = text[0] == '-' ? -n : n;
    if (n > INT32_MAX)
        return 0;
    value = int32_t(n);
    return i;
}

// Each group listed here has its bit-addressed partner one higher in IsBitGroupForBits.
// BitMemberAddress and Arrays rely on that when they add 1 to the group, so the two lists must
// change together.
bool IsBitGroupForBytes(uint32_t group)
{
    return group == 0xF020 || group == 0xF030 || group == 0x4020 || group == 0x4030 || group == 0x4040;
}

bool IsBitGroupForBits(uint32_t group)
{
    return group == 0xF021 || group == 0xF031 || group == 0x4021 || group == 0x4031 || group == 0x4041;
}

// An object offset in byte form (bits 31..30 = 10) as a bit offset (11) plus t bits.
uint32_t ObjectBitOffset(uint32_t d, uint32_t t)
{
    // Bits 29 to 24 are carried over, the low 24 bits are multiplied by 8, and adding 0xC0000000
    // sets the top two bits. For d = 0x81000010 and t = 3 the result is 0xC1000083.
    return uint32_t(uint64_t{t} + (d & 0x3F000000u) + uint64_t{d & 0xFFFFFFu} * 8 + 0xC0000000u);
}

// The address of a bit-valued member: d is the byte offset of its parent, t its offset in bits.
bool BitMemberAddress(uint32_t group, uint32_t d, uint32_t t, uint32_t& outGroup, uint32_t& outOffset)
{
    if (group >= NRP_IG_OBJECT_FIRST && (d >> 30) == 2)
    {
        outGroup = group;
        outOffset = ObjectBitOffset(d, t);
        return true;
    }
    if (group == NRP_IG_POINTEE || group == NRP_IG_REFERENCED)
    {
        outGroup = group == NRP_IG_POINTEE ? NRP_IG_POINTEE_BITS : NRP_IG_REFERENCED_BITS;
        // Byte offset 5 and bit offset 3 give bit offset 43, in the bit group that belongs to the
        // pointee or reference group.
        outOffset = uint32_t(uint64_t{d} * 8 + t);
        return true;
    }
    if (IsBitGroupForBytes(group))
    {
        uint64_t bits = uint64_t{d} * 8 + t;
        // A bit offset too large for 32 bits stays a byte offset, and the bit number within the
        // byte moves into the group. For group 0x4020, d = 0x20000001 and t = 10 the result is
        // group 0x402A with offset 0x20000002.
        if (bits <= (uint64_t{1} << 32))
        {
            outGroup = group + 1;
            outOffset = uint32_t(bits);
        }
        else
        {
            outGroup = group + 8 + (t & 7);
            outOffset = d + t / 8;
        }
        return true;
    }
    if (IsBitGroupForBits(group))
    {
        outGroup = group;
        // In these groups d already counts bits, so t is added without scaling.
        outOffset = d + t;
        return true;
    }
    // There is no bit form for this group. The outputs are untouched, and Members then marks the
    // entry NRP_IG_NOADDRESS.
    return false;
}

uint32_t ChainLength(const NrpHandleEntry* e)
{
    uint32_t n = 0;
    for (; e != nullptr; e = e->next)
        ++n;
    return n;
}

// OpenArrays uses this to refuse a second array of open length further down the path.
bool ChainHasOpenDims(const NrpHandleEntry* e)
{
    for (; e != nullptr; e = e->next)
    {
        if (NrpEntryOpenDims(e) != 0)
            return true;
    }
    return false;
}

const NrpHandleEntry* LastOf(const NrpHandleEntry* e)
{
    while (e != nullptr && e->next != nullptr)
        e = e->next;
    return e;
}

// Radix and index of the sub-item positions along the path, extended by one structure level.
void ExtendMemberIndex(NrpHandleEntry* e, uint16_t position, uint16_t subItems)
{
    // The innermost member comes first and the levels above it are added as the recursion returns,
    // so the outermost position ends up as the lowest digit.
    if (e->memberRadix == 0)
    {
        e->memberIndex = position;
        e->memberRadix = 1;
        return;
    }
    // Tested before multiplying, since the product could wrap around and two different paths could
    // then share an index.
    if (subItems != 0 && e->memberRadix > UINT64_MAX / subItems)
    {
        e->memberRadix = 0;  // named by offset instead
        e->memberIndex = 0;
        return;
    }
    // Inner position 2 under outer position 1 of 5 sub-items gives index 2 * 5 + 1 = 11 and radix
    // 5. Dividing 11 by 5 gives both back: remainder 1 is the outer position, quotient 2 the inner
    // one.
    e->memberIndex = e->memberIndex * subItems + position;
    e->memberRadix *= subItems;
}

// Counts the nesting of NrpParseSymbol for the lifetime of one call, so that each return path
// lowers the counter again. It holds a reference to the server's counter and must not outlive it,
// and copying is barred because a copy would lower it twice.
class CParseDepth
{
public:
    explicit CParseDepth(uint32_t& depth) : m_depth(depth) { ++m_depth; }
    ~CParseDepth() { --m_depth; }
    CParseDepth(const CParseDepth&) = delete;
    CParseDepth& operator=(const CParseDepth&) = delete;

private:
    uint32_t& m_depth;
};
}  // namespace

// ---- Cuts -----------------------------------------------------------------------------------

void CNrpTextCuts::Cut(char* at)
{
    if (m_nCount == MAX_CUTS)
        return;
    // The character is saved before the zero is written over it. The text is changed in place, so
    // a name that was cut out is valid only while its cut stands.
    m_at[m_nCount] = at;
    m_saved[m_nCount] = *at;
    *at = 0;
    ++m_nCount;
}

void CNrpTextCuts::RestoreTo(uint32_t count)
{
    // Undone newest first. If one place was cut twice, the later cut saved a zero and the earlier
    // one the real character, which therefore has to be written last.
    while (m_nCount > count)
    {
        --m_nCount;
        *m_at[m_nCount] = m_saved[m_nCount];
    }
}

void CNrpTextCuts::RestoreAll() { RestoreTo(0); }

// Puts the text back but keeps the list of cuts, so Resume can make the same cuts again. It runs
// newest first for the same reason as RestoreTo.
void CNrpTextCuts::Suspend()
{
    for (uint32_t i = m_nCount; i-- > 0;)
        *m_at[i] = m_saved[i];
}

void CNrpTextCuts::Resume()
{
    for (uint32_t i = 0; i < m_nCount; ++i)
        *m_at[i] = 0;
}

// ---- Entry ------------------------------------------------------------------------------------

NrpHandleEntry* CNrpWatchServerR0::NrpParseSymbol(NrpSymbolIndexEntry* symbol, const char* fullPath,
                                                  const char* typeName, uint32_t flags, char* rest, uint32_t group,
                                                  uint32_t offset, uint32_t* result, NrpSymbolData* table,
                                                  NrpHandleEntry* reuse, uint32_t selector)
{
    // An empty rest gives null without a result code. Callers that may have reached the end of the
    // path therefore make the entry themselves, as Indirection does.
    if (rest == nullptr || rest[0] == 0 || table == nullptr || typeName == nullptr)
        return nullptr;
    CParseDepth depth(m_nParseDepth);
    // Type names can lead back to themselves through pointers, and each step of a path comes
    // through here again, so this limit bounds the recursion.
    if (m_nParseDepth > NRP_MAX_TYPE_DEPTH)
    {
        if (result != nullptr)
            *result = NRPERR_SYMBOL_NOT_FOUND;
        return nullptr;
    }
    NrpParseState state{symbol, fullPath, typeName, flags, rest, group, offset, result, table, reuse, selector};
    // The parser handles one step of the path and calls NrpParseSymbol again for what is left,
    // each time with a fresh state.
    NrpHandleEntry* entry = CNrpPathParser(*this, state).Parse();
    // A chain longer than a table's handle copy area cannot be moved by an online change.
    if (entry != nullptr && m_nParseDepth == 1 && ChainLength(entry) > NRP_MAX_CHAIN)
    {
        // Checked at depth 1 alone, because the inner calls return only the tail of a chain that
        // their callers may still extend at the front.
        FreeChain(table, entry);
        if (result != nullptr)
            *result = NRPERR_SYMBOL_NOT_FOUND;
        return nullptr;
    }
    return entry;
}

NrpHandleEntry* CNrpPathParser::Parse()
{
    // A reference is followed without any sign in the text, so the flag is looked at before the
    // first character; the whole rest then applies to the referenced type.
    if ((m.flags & NRP_PARSE_REFERENCE) != 0)
        return ImplicitDereference();
    if (m.rest[0] == '^')
        return Dereference();
    if (m.rest[0] == '#')
        return MethodElement(m.rest + 1, nullptr);
    if (m.rest[0] == '.' && (m.flags & NRP_PARSE_OBJECTPTR) != 0)
        return ObjectProperty(m.rest + 1, nullptr);
    // The steps above work from flags and text and need no listed type. From here on the type
    // decides, and an unknown one gives null with the result code left alone.
    NrpDataTypeIndexEntry* type = s.NrpFindDataTypeAlias(m.typeName, m.table, 1);
    if (type == nullptr)
        return nullptr;
    // A pointer type that carries dimensions is not indexed here; its text needs a "^" first.
    if (NrpTypeDims(type->type) != 0 && m.rest[0] == '[' && !NrpStartsWith(m.typeName, "POINTER TO "))
        return Arrays(type);
    if (NrpTypeSubItemCount(type->type) != 0 && m.rest[0] == '.')
        return Members(type);
    return nullptr;
}

// ---- Shared pieces ------------------------------------------------------------------------------

NrpHandleEntry* CNrpPathParser::Fail(uint32_t code)
{
    // The result pointer is optional. Null is returned so that callers can report and leave in one
    // statement.
    if (m.result != nullptr)
        *m.result = code;
    return nullptr;
}

template <typename... Args>
NrpHandleEntry* CNrpPathParser::Fail(uint32_t code, const char* format, Args... args)
{
    // A message naming the path shows it as it came, not as the levels of this parse have cut
    // it (a type name the text holds stays cut where it ends).
    const bool path = (false || ... || (static_cast<const void*>(args) == m.fullPath));
    // The arguments were compared with m.fullPath by address and not by content, so a caller must
    // pass that very pointer to have the path shown uncut.
    if (!path)
    {
        s.ParseLog(format, args...);
        return Fail(code);
    }
    // Levels are suspended from the innermost outwards, which is newest cut first across all
    // parsers of this path. A place cut by two levels thus gets its real character back.
    for (CNrpTextCuts* level = &cuts; level != nullptr; level = level->outer)
        level->Suspend();
    s.ParseLog(format, args...);
    // The list is linked only outwards, so the levels are collected first and resumed in reverse,
    // outermost first, which is the order in which the cuts were made.
    CNrpTextCuts* levels[NRP_MAX_TYPE_DEPTH + 2];
    uint32_t n = 0;
    for (CNrpTextCuts* level = &cuts; level != nullptr && n < NRP_MAX_TYPE_DEPTH + 2; level = level->outer)
        levels[n++] = level;
    while (n > 0)
        levels[--n]->Resume();
    return Fail(code);
}

void CNrpPathParser::Release(NrpHandleEntry* chain)
{
    if (chain != nullptr)
        s.FreeChain(m.table, chain);
}

// Reports the failure itself: the message is logged and the result becomes NRPERR_NO_MORE_HANDLES.
// It does not free anything the caller already holds; NewEntry adds that for a chain.
NrpHandleEntry* CNrpPathParser::Take(NrpHandleEntry* reuse, const char* message)
{
    NrpHandleEntry* entry = s.TakeEntry(m.table, reuse);
    if (entry == nullptr)
        Fail(NRPERR_NO_MORE_HANDLES, message);
    return entry;
}

// For "<ST_A>.x" the ">" is cut, typeName becomes "ST_A" and text moves on to ".x". Without a
// complete cast both stay as they are, and "<<" is left for TakeInterfaceCast.
void CNrpPathParser::TakeCast(char*& text, const char*& typeName)
{
    if (text[0] != '<' || text[1] == '<')
        return;
    char* close = std::strchr(text + 1, '>');
    if (close == nullptr)
        return;
    cuts.Cut(close);
    typeName = text + 1;
    text = close + 1;
}

const char* CNrpPathParser::TakeInterfaceCast(char*& text)
{
    if (text[0] != '<' || text[1] != '<')
        return nullptr;
    char* close = std::strstr(text + 2, ">>");
    if (close == nullptr)
        return nullptr;
    // Cutting the first ">" is enough to end the name; text then skips both. For "<<I_A>>.x" the
    // name is "I_A" and the rest ".x".
    cuts.Cut(close);
    const char* name = text + 2;
    text = close + 2;
    return name;
}

// Parses what lies behind a pointer or reference. The symbol is null and the offset starts at 0,
// because addresses from here on count from the target, which is known only when the pointer is
// read.
NrpHandleEntry* CNrpPathParser::Below(const char* typeName, char* text, uint32_t group, uint32_t flags)
{
    return s.NrpParseSymbol(nullptr, m.fullPath, typeName, flags, text, group, 0, m.result, m.table, ReuseNext(),
                            m.selector);
}

// Makes the last entry of a chain, for a path that ends at the dereference itself. With withType
// the type is recorded too, and a base type that is not listed gets its size from IecTypeSize;
// otherwise just the size is set.
NrpHandleEntry* CNrpPathParser::DereferenceEntry(uint32_t group, const char* typeName, bool withType)
{
    NrpHandleEntry* entry = NewEntry(ReuseNext(), MSG_NO_UNUSED, nullptr);
    if (entry == nullptr)
        return nullptr;
    CNrpWatchServerR0::NrpSetEntryAddress(entry, group, 0);
    if (withType)
    {
        NrpDataTypeIndexEntry* type = s.NrpFindDataTypeAlias(typeName, m.table, 1);
        entry->type = type != nullptr ? type->type : nullptr;
        entry->size = type != nullptr ? NrpTypeItemSize(type->type) : IecTypeSize(typeName);
    }
    else
    {
        entry->size = s.NrpTypeSize(typeName, m.table);
    }
    return entry;
}

NrpHandleEntry* CNrpPathParser::Indirection(const char* target, char* text, uint32_t group, bool withType)
{
    if (text[0] == 0)
        return DereferenceEntry(group, target, withType);
    NrpHandleEntry* chain = Below(target, text, group, 0);
    // A failure further down is reported as symbol not found, replacing any code the deeper parse
    // had set.
    return chain != nullptr ? chain : Fail(NRPERR_SYMBOL_NOT_FOUND);
}

// Takes over the chain: it becomes the new entry's next, or is released if no entry is left.
// Callers can therefore simply return null and must not release the chain again.
NrpHandleEntry* CNrpPathParser::NewEntry(NrpHandleEntry* reuse, const char* message, NrpHandleEntry* chain)
{
    NrpHandleEntry* entry = Take(reuse, message);
    if (entry == nullptr)
    {
        Release(chain);
        return nullptr;
    }
    entry->symbol = m.symbol;
    entry->next = chain;
    return entry;
}

// ---- Dereferences ----------------------------------------------------------------------------

NrpHandleEntry* CNrpPathParser::ImplicitDereference()
{
    const char* referenceName = m.typeName;
    // An alias may stand between the type name and the reference, so the name is followed until it
    // starts with the prefix. The test after it catches aliases that lead elsewhere.
    s.NrpFollowAliasesToPrefix(m.table, "REFERENCE TO ", referenceName);
    if (!NrpStartsWith(referenceName, "REFERENCE TO "))
        return nullptr;
    NrpDataTypeIndexEntry* referenceType = NrpSearchTypes(m.table, referenceName);
    // 13 is the length of "REFERENCE TO " with its trailing space; what follows is the target's
    // name, unless a cast in the path replaces it.
    const char* referenced = referenceName + 13;
    char* text = m.rest;
    TakeCast(text, referenced);
    NrpHandleEntry* chain = Below(referenced, text, NRP_IG_REFERENCED, 0);
    if (chain == nullptr)
        return Fail(NRPERR_SYMBOL_NOT_FOUND);
    // The chain is built from the back: first the part behind the reference, then the entry that
    // reads the reference. A path that fails further down has then taken no entry for this step.
    NrpHandleEntry* entry = NewEntry(m.reuse, MSG_NO_UNUSED, chain);
    if (entry == nullptr)
        return nullptr;
    CNrpWatchServerR0::NrpSetEntryAddress(entry, m.group, m.offset);
    // This entry describes the reference itself, which takes 8 bytes; the size of the value is in
    // the last entry of the chain.
    entry->size = 8;
    entry->type = referenceType != nullptr ? referenceType->type : nullptr;
    // The last entry decides, since that is where a call at the end of the path is recorded. The
    // entry at the head is marked just when the parsed item is an object pointer as well.
    if ((LastOf(chain)->flags & NRP_ENTRY_CALLS) != 0 && (m.flags & NRP_PARSE_OBJECTPTR) != 0)
        entry->flags |= NRP_ENTRY_OBJECTPTR;
    return entry;
}

NrpHandleEntry* CNrpPathParser::Dereference()
{
    const char* pointerName = m.typeName;
    s.NrpFollowAliasesToPrefix(m.table, "POINTER TO ", pointerName);
    if (!NrpStartsWith(pointerName, "POINTER TO "))
        return nullptr;
    NrpDataTypeIndexEntry* pointerType = NrpSearchTypes(m.table, pointerName);
    // 11 is the length of "POINTER TO ". For "^.x" on "POINTER TO ST_A" the pointee is "ST_A" and
    // the text ".x": one entry reads the pointer, and the chain behind it finds x from offset 0.
    const char* pointee = pointerName + 11;
    char* text = m.rest + 1;
    TakeCast(text, pointee);
    NrpHandleEntry* chain = Indirection(pointee, text, NRP_IG_POINTEE, true);
    if (chain == nullptr)
        return nullptr;
    NrpHandleEntry* entry = NewEntry(m.reuse, MSG_NO_UNUSED, chain);
    if (entry == nullptr)
        return nullptr;
    CNrpWatchServerR0::NrpSetEntryAddress(entry, m.group, m.offset);
    entry->size = 8;
    entry->type = pointerType != nullptr ? pointerType->type : nullptr;
    return entry;
}

// ---- Members ----------------------------------------------------------------------------------

NrpHandleEntry* CNrpPathParser::Members(NrpDataTypeIndexEntry* owner)
{
    // The selector is handed to the search along with the name. A member that is not found gives
    // null without a result code.
    char* name = m.rest + 1;
    uint16_t position = 0;
    uint16_t nameLength = 0;
    const NrpDataTypeEntry* item = s.NrpFindMember(owner, name, &position, &nameLength, m.selector);
    if (item == nullptr)
        return nullptr;
    // The length is measured on the path as written and not taken from nameLength, so text starts
    // exactly where this path's name ends.
    const uint64_t written = NrpPathNameLength(name);
    char* text = name + written;
    const uint32_t itemFlags = NrpTypeFlags(item);
    const char* itemType = NrpTypeTypeName(item);

    if ((itemFlags & NRP_TYPEF_STATIC) != 0)
    {
        // The member lives with its owner: the path starts again there.
        const char* ownerName = NrpTypeAttributeValue(item, "HcDataItemOwner", true);
        // The attribute on the member wins; without it the type being searched counts as the
        // owner.
        if (ownerName == nullptr)
            ownerName = NrpTypeName(owner->type);
        uint64_t ownerLength = std::strlen(ownerName);
        uint64_t restLength = std::strlen(text);
        // For owner "ST_A", member "nCount" and rest "[1]" the rewritten path is "ST_A.nCount[1]".
        // The comparison is strict to leave room for the terminating zero, which the last copy
        // brings along. Null is returned in any case, and a path that is too long leaves
        // rewritePath untouched.
        if (ownerLength + 1 + written + restLength < NRP_REWRITE_PATH_CHARS)
        {
            char* out = m.table->rewritePath;
            std::memcpy(out, ownerName, ownerLength);
            out[ownerLength] = '.';
            std::memcpy(out + ownerLength + 1, name, written);
            std::memcpy(out + ownerLength + 1 + written, text, restLength + 1);
        }
        return nullptr;
    }

    uint64_t itemSize = NrpTypeItemSize(item);
    uint64_t elementOffset = 0;
    const uint16_t itemDims = NrpTypeDims(item);
    if (itemDims != 0 && text[0] == '[' && !NrpStartsWith(itemType, "POINTER TO "))
    {
        // Exactly one index per dimension of the member's own array.
        uint64_t linear = 0;
        uint64_t elementSize = itemSize;
        // An index out of bounds is only noted, so that the syntax is checked to the closing
        // bracket first. A malformed text such as "[99,x]" thus gives null without a code and not
        // an index error.
        bool outside = false;
        char* p = text + 1;
        for (uint16_t d = 0; d < itemDims; ++d)
        {
            int32_t index = 0;
            uint32_t n = ReadIndex(p, index);
            if (n == 0)
                return nullptr;
            p += n;
            if (d + 1 < itemDims)
            {
                if (*p != ',')
                    return nullptr;
                p += p[1] == ' ' ? 2 : 1;
            }
            else if (*p++ != ']')
            {
                return nullptr;
            }
            NrpArrayInfo info = NrpTypeArrayInfo(item, d);
            // A zero count would divide by zero below, so a dimension without a fixed length
            // cannot be indexed here.
            if (info.count == 0)
                return Fail(NRPERR_INVALID_ARRAY_INDEX, MSG_BAD_ARRAY_INDEX, m.fullPath);
            int64_t relative = int64_t{index} - info.lower;
            if (relative < 0 || relative >= int64_t{info.count})
                outside = true;
            // The last dimension varies fastest. For two dimensions of 2 and 3 elements, 24 bytes
            // in all, relative indices 1 and 2 give 1 * 3 + 2 = 5; the element size is 24 / 2 / 3
            // = 4 and the offset 20.
            linear = linear * info.count + uint64_t(relative < 0 ? 0 : relative);
            elementSize /= info.count;
        }
        if (outside)
            return Fail(NRPERR_INVALID_ARRAY_INDEX, MSG_BAD_ARRAY_INDEX, m.fullPath);
        elementOffset = linear * elementSize;
        // From here on the item is a single element, so an entry made below gets the size of that
        // element and not of the array.
        itemSize = elementSize;
        text = p;
    }

    NrpHandleEntry* chain = nullptr;
    const char* referenceName = itemType;
    if ((itemFlags & NRP_TYPEF_REFERENCE) != 0)
        s.NrpFollowAliasesToPrefix(m.table, "REFERENCE TO ", referenceName);
    // The flag alone is not enough: if the aliases do not lead to a reference, the member is
    // treated as an ordinary one.
    if ((itemFlags & NRP_TYPEF_REFERENCE) != 0 && NrpStartsWith(referenceName, "REFERENCE TO "))
    {
        const char* referenced = referenceName + 13;
        TakeCast(text, referenced);
        chain = Indirection(referenced, text, NRP_IG_REFERENCED, false);
        if (chain == nullptr)
            return nullptr;
        // The chain has used up the rest, so text is moved to its end. The steps below then see a
        // finished path and make the entry that reads the reference.
        text += std::strlen(text);
    }
    else if (text[0] == '^')
    {
        const char* pointerName = itemType;
        s.NrpFollowAliasesToPrefix(m.table, "POINTER TO ", pointerName);
        if (NrpStartsWith(pointerName, "POINTER TO "))
        {
            const char* pointee = pointerName + 11;
            text += 1;
            TakeCast(text, pointee);
            // A pointer to an array of open length needs the owner as well, because the current
            // lengths are in another member of the same structure.
            if ((itemFlags & NRP_TYPEF_ANYSIZE) != 0)
            {
                chain = OpenLengthDereference(owner, item, pointee, text);
                if (chain == nullptr)
                    return nullptr;
            }
            else
            {
                chain = Indirection(pointee, text, NRP_IG_POINTEE, false);
                if (chain == nullptr)
                    return nullptr;
            }
            text += std::strlen(text);
        }
        else
        {
            text += 1;  // no pointer: the "^" is passed over
        }
    }
    else if (text[0] == '#')
    {
        // The item and its offset, with any array index included, go along because the text behind
        // "#" applies to this member and not to the type this parse started with.
        MemberContext member{item, uint32_t(uint64_t{m.offset} + NrpTypeOffset(item) + elementOffset)};
        return MethodElement(text + 1, &member);
    }
    else if (text[0] == '.' && (itemFlags & NRP_TYPEF_OBJECTPTR) != 0)
    {
        MemberContext member{item, uint32_t(uint64_t{m.offset} + NrpTypeOffset(item) + elementOffset)};
        return ObjectProperty(text + 1, &member);
    }

    // For a bit-valued member the item offset and elementOffset are in bits. They are kept out of
    // the byte offset here and combined with it in BitMemberAddress.
    const bool bitValued = (itemFlags & NRP_TYPEF_BITVALUES) != 0;
    const uint64_t offset = uint64_t{m.offset} + (bitValued ? 0 : NrpTypeOffset(item) + elementOffset);
    // The sum is formed in 64 bits so that an address past the 32-bit range is refused and does
    // not wrap. The chain has no owner yet and must be released here.
    if (offset > UINT32_MAX)
    {
        Release(chain);
        return Fail(NRPERR_INVALID_ARRAY_INDEX, MSG_BAD_ARRAY_INDEX, m.fullPath);
    }
    if (text[0] != 0)
    {
        if ((itemFlags & NRP_TYPEF_PROPERTY) != 0)
        {
            Release(chain);
            return Fail(NRPERR_SYMBOL_NOT_FOUND, MSG_PROPERTY_LAST, m.fullPath);
        }
        // This level makes no entry when the path goes on, so the symbol and the entry for reuse
        // are passed down. The member's own flags go along, which lets the next level see a
        // reference, an object pointer or an open array.
        NrpHandleEntry* deeper = s.NrpParseSymbol(m.symbol, m.fullPath, itemType, itemFlags, text, m.group,
                                                  uint32_t(offset), m.result, m.table, m.reuse, m.selector);
        // Done on the way back, so the deepest member has already set its position when the levels
        // above add theirs.
        if (deeper != nullptr)
            ExtendMemberIndex(deeper, position, NrpTypeSubItemCount(owner->type));
        return deeper;
    }
    if ((itemFlags & NRP_TYPEF_PROPERTY) != 0)
        return PropertyMember(owner, item, position, uint32_t(offset), chain);

    NrpHandleEntry* entry = NewEntry(m.reuse, MSG_NO_UNUSED, chain);
    if (entry == nullptr)
        return nullptr;
    entry->size = uint32_t(itemSize);
    entry->type = item;
    entry->memberRadix = 1;
    entry->memberIndex = position;
    if (bitValued)
    {
        uint32_t group = 0;
        uint32_t bitOffset = 0;
        uint64_t t = uint64_t{NrpTypeOffset(item)} + elementOffset;
        // Here m.offset is the parent's offset and t the distance of the member, or of its indexed
        // element, in bits.
        if (t <= UINT32_MAX && BitMemberAddress(m.group, m.offset, uint32_t(t), group, bitOffset))
        {
            entry->group = group;
            entry->offset = bitOffset;
            entry->flags |= NRP_ENTRY_BITADDRESS;
        }
        else
        {
            // The entry is still returned with its type and size, but marked as having no address.
            entry->group = NRP_IG_NOADDRESS;
            entry->offset = 0;
        }
    }
    else
    {
        CNrpWatchServerR0::NrpSetEntryAddress(entry, m.group, uint32_t(offset));
    }
    if (chain != nullptr && (LastOf(chain)->flags & NRP_ENTRY_CALLS) != 0 && (itemFlags & NRP_TYPEF_OBJECTPTR) != 0)
        entry->flags |= NRP_ENTRY_OBJECTPTR;
    return entry;
}

// ---- Arrays -------------------------------------------------------------------------------------

NrpHandleEntry* CNrpPathParser::Arrays(NrpDataTypeIndexEntry* arrayType)
{
    const NrpDataTypeEntry* type = arrayType->type;
    char* p = m.rest + 1;
    // With this flag a zero count is a valid open dimension, which the code below would refuse as
    // an invalid index.
    if ((m.flags & NRP_PARSE_ANYSIZE) != 0)
        return OpenArrays(type, p);
    const uint16_t dims = NrpTypeDims(type);
    const bool bitValued = (NrpTypeFlags(type) & NRP_TYPEF_BITVALUES) != 0;
    const char* elementName = NrpTypeTypeName(type);
    uint64_t elementSize = NrpTypeItemSize(type);

    // Just the first letter is checked, and everything up to the closing bracket is passed over.
    // It applies to arrays with one dimension.
    if (dims == 1 && (p[0] == 'T' || p[0] == 't'))
    {
        // The element list: all elements, one after the other.
        char* close = std::strchr(p, ']');
        if (close == nullptr)
            return nullptr;
        char* text = close + 1;
        uint32_t count = NrpTypeArrayInfo(type, 0).count;
        if (count == 0)
            return Fail(NRPERR_INVALID_ARRAY_INDEX, MSG_BAD_ARRAY_INDEX, m.fullPath);
        elementSize /= count;
        // An element of 1 bit counts as 1 byte here, one of 12 bits as 2.
        uint32_t elementBytes = uint32_t(bitValued ? (elementSize + 7) / 8 : elementSize);
        if (text[0] != 0)
        {
            NrpHandleEntry* deeper = s.NrpParseSymbol(m.symbol, m.fullPath, elementName, 0, text, m.group, m.offset,
                                                      m.result, m.table, m.reuse, m.selector);
            // The deeper entry has the address of its item in the first element; count and element
            // size tell how often and how far to step. For 10 elements in 40 bytes that is 10 and
            // 4, with "x" of the first element as the start.
            if (deeper != nullptr)
                deeper->second.elements = {count, elementBytes};
            return deeper;
        }
        NrpHandleEntry* entry = NewEntry(m.reuse, MSG_NO_HANDLES, nullptr);
        if (entry == nullptr)
            return nullptr;
        CNrpWatchServerR0::NrpSetEntryAddress(entry, m.group, m.offset);
        entry->size = elementBytes;
        entry->second.elements = {count, elementBytes};
        if (CNrpWatchServerR0::NrpIsBitAddress(m.group, m.offset))
            entry->flags |= NRP_ENTRY_BITADDRESS;
        const NrpDataTypeEntry* element = s.NrpDataTypeByName(elementName, m.table);
        entry->type = element != nullptr ? element : type;
        return entry;
    }

    // The indices, one per dimension; a range on the last, or fewer at the end of the path.
    const char* start = p;
    // This first pass checks the syntax and finds where the brackets end. The offsets are worked
    // out in a second pass over the same text, once the element size and the addressing are known.
    uint16_t given = 0;
    bool range = false;
    int64_t rangeLength = 0;
    bool partial = false;
    for (uint16_t d = 0; d < dims; ++d)
    {
        int32_t index = 0;
        uint32_t n = ReadIndex(p, index);
        if (n == 0)
            return nullptr;
        p += n;
        ++given;
        if (d + 1 == dims)
        {
            if (*p == '-')
            {
                int32_t upper = 0;
                n = ReadIndex(p + 1, upper);
                // A range must end the path. A "-" directly after the separator belongs to the
                // upper bound, so "[-3--1]" runs from -3 to -1.
                if (n == 0 || p[1 + n] != ']' || p[2 + n] != 0)
                    return nullptr;
                range = true;
                // This is upper minus lower, one less than the number of elements. It stays 0
                // without a range, which makes the size calculation below right for a single
                // element.
                rangeLength = int64_t{upper} - index;
                p += n + 2;
            }
            else if (*p == ']')
            {
                ++p;
            }
            else
            {
                return nullptr;
            }
        }
        else if (*p == ',')
        {
            p += p[1] == ' ' ? 2 : 1;
        }
        else if (*p == ']' && p[1] == 0)
        {
            ++p;
            partial = true;
            break;
        }
        else
        {
            return nullptr;
        }
    }
    char* text = p;

    const char* subArrayName = nullptr;
    if (partial)
    {
        // The type of the rest: the text of the type's name from "ARRAY" on, behind the indices given.
        const char* q = NrpTypeName(type);
        for (uint16_t i = 0; i < given && q != nullptr; ++i)
        {
            // Each index given skips one "[" or ",". For "ARRAY [0..1] OF ARRAY [0..2] OF INT" and
            // one index, the search then finds "OF ARRAY" and the name left is "ARRAY [0..2] OF
            // INT".
            q = std::strpbrk(q, "[,");
            if (q != nullptr)
                ++q;
        }
        // If the dimensions stand together in one pair of brackets, the name holds no array type
        // for the rest, and the partial index is refused.
        const char* of = q != nullptr ? std::strstr(q, "OF ARRAY") : nullptr;
        if (of == nullptr)
            return nullptr;
        subArrayName = of + 3;
    }
    for (uint16_t d = 0; d < given; ++d)
    {
        uint32_t count = NrpTypeArrayInfo(type, d).count;
        if (count == 0)
            return Fail(NRPERR_INVALID_ARRAY_INDEX, MSG_BAD_ARRAY_INDEX, m.fullPath);
        // Only the dimensions given are divided out. A 2 by 3 array of 24 bytes with one index
        // leaves 12 bytes, the size of the remaining row.
        elementSize /= count;
    }

    uint32_t group = m.group;
    uint64_t offset = m.offset;
    uint64_t unit = elementSize;
    if (bitValued)
    {
        // For bit-valued arrays elementSize is in bits. Elements that fill whole bytes keep the
        // address form they have, with 16 bits giving a unit of 2. The branches below turn a byte
        // address into a bit address, and unit then stays in bits.
        if (elementSize % 8 == 0 || CNrpWatchServerR0::NrpIsBitAddress(group, uint32_t(offset)))
        {
            unit = (elementSize + 7) / 8;
        }
        else if (group >= NRP_IG_OBJECT_FIRST && (offset >> 30) == 2)
        {
            offset = ObjectBitOffset(uint32_t(offset), 0);
        }
        else if (IsBitGroupForBytes(group))
        {
            group += 1;
            offset *= 8;
        }
        else if (group == NRP_IG_POINTEE || group == NRP_IG_REFERENCED)
        {
            group = group == NRP_IG_POINTEE ? NRP_IG_POINTEE_BITS : NRP_IG_REFERENCED_BITS;
            offset *= 8;
        }
        else
        {
            // The elements do not start on byte boundaries and the group has no bit form, so they
            // could not be addressed.
            return Fail(NRPERR_INVALID_GROUP, MSG_BAD_INDEX, m.fullPath);
        }
    }

    // Offsets from the last index given to the first, each index counted from its lower bound.
    const char* q = start;
    int64_t lastRelative = 0;
    uint64_t linear = 0;
    bool outside = false;
    for (uint16_t d = 0; d < given; ++d)
    {
        int32_t index = 0;
        // The return value needs no check, since the first pass has already accepted each of these
        // numbers.
        q += ReadIndex(q, index);
        q += (*q == ',' && q[1] == ' ') ? 2 : 1;
        NrpArrayInfo info = NrpTypeArrayInfo(type, d);
        int64_t relative = int64_t{index} - info.lower;
        if (relative < 0 || relative >= int64_t{info.count})
            outside = true;
        // With bounds 1..4 and 1..5, the index "[2,3]" gives relative values 1 and 2 and so 1 * 5
        // + 2 = 7. Negative values are counted as 0 to keep the sum meaningful; outside already
        // decides the outcome.
        linear = linear * info.count + uint64_t(relative < 0 ? 0 : relative);
        lastRelative = relative;
    }
    // The end of the range must also lie in the last dimension. For 1..10 and "[3-5]" the start is
    // 2 and the length 2, so 4 is checked against 10 and the size covers 3 elements. A range
    // written backwards has a negative length and is refused.
    if (range && (rangeLength < 0 || lastRelative + rangeLength >= int64_t{NrpTypeArrayInfo(type, dims - 1).count}))
        outside = true;
    uint64_t newOffset = offset + linear * unit;
    uint64_t size = (bitValued ? (elementSize + 7) / 8 : elementSize) * uint64_t(rangeLength + 1);
    if (outside || newOffset > UINT32_MAX || size > UINT32_MAX)
        return Fail(NRPERR_INVALID_ARRAY_INDEX, MSG_BAD_ARRAY_INDEX, m.fullPath);

    // Ranges and partial indices were accepted only at the end of the path, so what goes on from
    // here is a single element.
    if (text[0] != 0)
        return s.NrpParseSymbol(m.symbol, m.fullPath, elementName, m.flags, text, group, uint32_t(newOffset), m.result,
                                m.table, m.reuse, m.selector);

    NrpHandleEntry* entry = NewEntry(m.reuse, MSG_NO_HANDLES, nullptr);
    if (entry == nullptr)
        return nullptr;
    CNrpWatchServerR0::NrpSetEntryAddress(entry, group, uint32_t(newOffset));
    entry->size = uint32_t(size);
    if (CNrpWatchServerR0::NrpIsBitAddress(entry->group, entry->offset))
        entry->flags |= NRP_ENTRY_BITADDRESS;
    // Without a listed type for the element, as for a base type, the entry keeps the array's own
    // type, while its size is that of the part selected.
    const NrpDataTypeEntry* element = s.NrpDataTypeByName(partial ? subArrayName : elementName, m.table);
    entry->type = element != nullptr ? element : type;
    return entry;
}

// Arrays of open length, reached through a pointer member that names the member holding the
// current lengths. The lengths are read only when the handle is used.
NrpHandleEntry* CNrpPathParser::OpenArrays(const NrpDataTypeEntry* type, char* p)
{
    struct Dim
    {
        int32_t lower;
        uint32_t count;
        bool open;
    };
    Dim dims[MAX_OPEN_LENGTH_DIMS] = {};
    uint32_t total = 0;
    uint32_t openCount = 0;
    uint32_t fixedCount = 0;
    const NrpDataTypeEntry* level = type;
    for (uint32_t joined = 0; level != nullptr && joined <= MAX_OPEN_LENGTH_DIMS; ++joined)
    {
        for (uint16_t d = 0; d < NrpTypeDims(level); ++d)
        {
            // Checked before the write, since dims has room for just this many.
            if (total == MAX_OPEN_LENGTH_DIMS)
                return Fail(NRPERR_INVALID_ARRAY_INDEX, MSG_DIMS_TOO_HIGH, m.fullPath);
            NrpArrayInfo info = NrpTypeArrayInfo(level, d);
            // The first dimension of each level counts as open even if it has a count, because its
            // length comes from the length member; later ones are open only with a count of zero.
            bool open = d == 0 || info.count == 0;
            dims[total++] = Dim{info.lower, info.count, open};
            if (open)
                ++openCount;
            else
                ++fixedCount;
        }
        if (fixedCount != 0)
            break;
        // Without a fixed dimension, an element type that is an open array joins its dimensions.
        const NrpDataTypeEntry* element = s.NrpDataTypeByName(NrpTypeTypeName(level), m.table);
        // Joining stops at an element type that is no array or whose first dimension has a fixed
        // length; its indices are left to the parse of the rest.
        if (element == nullptr || NrpTypeDims(element) == 0 || NrpTypeArrayInfo(element, 0).count != 0)
            break;
        level = element;
    }
    if (openCount > MAX_OPEN_DIMS)
        return Fail(NRPERR_INVALID_ARRAY_INDEX, MSG_TOO_MANY_OPEN, m.fullPath);
    // A base element type is not listed: its size is the base type's.
    const char* elementName = NrpTypeTypeName(level);
    const NrpDataTypeEntry* element = s.NrpDataTypeByName(elementName, m.table);
    const uint64_t elementSize = s.NrpTypeSize(elementName, m.table);

    // The fixed indices first, then one per open dimension; each may stand in its own brackets.
    int32_t read[MAX_OPEN_LENGTH_DIMS] = {};
    uint32_t readCount = 0;
    // p moves on only after a number was read, so text that is no index, such as ".x", is left for
    // the next step. "3][4].x" gives 3 and 4 and leaves ".x".
    for (bool first = true; readCount < total; first = false)
    {
        char* at = p;
        if (!first && *at == '[')
            ++at;
        int32_t index = 0;
        uint32_t n = ReadIndex(at, index);
        if (n == 0)
            break;
        at += n;
        if (*at == ',' && at[1] == ' ')
            at += 2;
        else if (*at != 0)
            ++at;
        read[readCount++] = index;
        p = at;
    }
    // Open indices may be missing, but the fixed ones are needed to work out the offset.
    if (readCount < fixedCount)
        return nullptr;
    uint64_t offset = m.offset;
    uint64_t unit = elementSize;
    uint32_t openIndices[MAX_OPEN_DIMS] = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
    uint32_t fixedSeen = 0;
    uint32_t openSeen = 0;
    // Fixed dimensions go from last to first while unit grows. With an open dimension before ones
    // of 3 and 4, 4-byte elements, zero lower bounds and "[1,2,5]", index 2 adds 8, index 1 adds
    // 16 and unit ends at 48; the 5 belongs to the open dimension.
    for (uint32_t d = total; d-- > 0;)
    {
        if (dims[d].open)
            continue;
        int64_t relative = int64_t{read[fixedCount - 1 - fixedSeen]} - dims[d].lower;
        ++fixedSeen;
        if (relative < 0 || relative >= int64_t{dims[d].count})
            return Fail(NRPERR_INVALID_ARRAY_INDEX, MSG_BAD_ARRAY_INDEX, m.fullPath);
        offset += uint64_t(relative) * unit;
        unit *= dims[d].count;
    }
    for (uint32_t d = 0; d < total; ++d)
    {
        if (!dims[d].open)
            continue;
        uint32_t k = fixedCount + openSeen;
        if (k < readCount)
        {
            // The upper end cannot be checked here, because the current length is not read during
            // the parse. An index that is not given stays UINT32_MAX.
            int64_t relative = int64_t{read[k]} - dims[d].lower;
            if (relative < 0 || relative > INT32_MAX)
                return Fail(NRPERR_INVALID_ARRAY_INDEX, MSG_BAD_ARRAY_INDEX, m.fullPath);
            openIndices[openSeen] = uint32_t(relative);
        }
        ++openSeen;
    }
    if (offset > UINT32_MAX || unit > UINT32_MAX)
        return Fail(NRPERR_INVALID_ARRAY_INDEX, MSG_BAD_ARRAY_INDEX, m.fullPath);

    NrpHandleEntry* entry = nullptr;
    if (p[0] != 0)
    {
        // The flag is removed, since this array has been dealt with and an array inside the
        // element is an ordinary one again.
        entry = s.NrpParseSymbol(m.symbol, m.fullPath, elementName, m.flags & ~NRP_PARSE_ANYSIZE, p, m.group,
                                 uint32_t(offset), m.result, m.table, m.reuse, m.selector);
        if (entry == nullptr)
            return nullptr;
        if (ChainHasOpenDims(entry))
        {
            Release(entry);
            return Fail(NRPERR_OUT_OF_RANGE, MSG_DOUBLE_ANYSIZE, m.fullPath);
        }
    }
    else
    {
        entry = NewEntry(m.reuse, MSG_NO_HANDLES, nullptr);
        if (entry == nullptr)
            return nullptr;
        CNrpWatchServerR0::NrpSetEntryAddress(entry, m.group, uint32_t(offset));
        entry->size = uint32_t(elementSize);
        entry->type = element != nullptr ? element : type;
    }
    // The indices, the number of open dimensions and the stride go into the first entry of the
    // chain, whether it was made here or by the deeper parse. The stride is the distance between
    // two neighbours in the last open dimension.
    std::memcpy(entry->second.openIndices, openIndices, sizeof openIndices);
    entry->flags = (entry->flags & ~NRP_ENTRY_OPENDIMS_MASK) | (openCount << NRP_ENTRY_OPENDIMS_SHIFT);
    entry->stride = uint32_t(unit);
    return entry;
}

NrpHandleEntry* CNrpPathParser::OpenLengthDereference(NrpDataTypeIndexEntry* owner, const NrpDataTypeEntry* item,
                                                      const char* pointee, char* text)
{
    // The sibling member that holds the current lengths.
    const char* lengthName = NrpTypeAttributeValue(item, "HcArrayLengthIs", false);
    uint16_t lengthPosition = 0;
    uint16_t lengthNameLength = 0;
    const NrpDataTypeEntry* lengthItem =
        lengthName != nullptr ? s.NrpFindMember(owner, lengthName, &lengthPosition, &lengthNameLength, m.selector)
                              : nullptr;
    NrpHandleEntry* lengths = nullptr;
    if (lengthItem != nullptr)
    {
        // An entry of its own, not taken from the chain being reused. Until it is attached as
        // lengthEntry this method owns it, so each failure below releases it.
        lengths = NewEntry(nullptr, MSG_NO_UNUSED, nullptr);
        if (lengths == nullptr)
            return nullptr;
        // The length member belongs to the same structure as the pointer, so its address is formed
        // from the parent's group and offset.
        CNrpWatchServerR0::NrpSetEntryAddress(lengths, m.group,
                                              uint32_t(uint64_t{m.offset} + NrpTypeOffset(lengthItem)));
        lengths->size = NrpTypeItemSize(lengthItem);
        lengths->type = lengthItem;
        lengths->memberRadix = 1;
        lengths->memberIndex = lengthPosition;
    }
    else if (text[0] != 0)
    {
        // Without a length member the path may end at the dereference, but nothing behind it can
        // be indexed.
        return Fail(NRPERR_NO_MORE_HANDLES, MSG_NO_UNUSED);
    }

    if (text[0] != 0)
    {
        NrpHandleEntry* chain = Below(pointee, text, NRP_IG_POINTEE, NRP_PARSE_ANYSIZE);
        if (chain == nullptr)
        {
            Release(lengths);
            return nullptr;  // the deeper parse said why
        }
        // The first entry of the chain now holds the lengths, next to the open indices that
        // OpenArrays stored in it.
        chain->lengthEntry = lengths;
        return chain;
    }

    // The element size (a base element type by its own size) times the fixed counts; each zero
    // count is an open dimension.
    uint32_t open = 0;
    uint64_t size = 0;
    const NrpDataTypeEntry* arrayType = s.NrpDataTypeByName(pointee, m.table);
    if (lengths != nullptr && arrayType != nullptr)
    {
        // One open dimension followed by one of 4 elements of 2 bytes gives a size of 8 and open =
        // 1, the size for a single step of the open dimension. Without a length member or a listed
        // array type the size stays 0.
        size = s.NrpTypeSize(NrpTypeTypeName(arrayType), m.table);
        for (uint16_t d = 0; d < NrpTypeDims(arrayType); ++d)
        {
            uint32_t count = NrpTypeArrayInfo(arrayType, d).count;
            if (count == 0)
                ++open;
            else
                size *= count;
        }
    }
    if (open >= MAX_OPEN_DIMS)
    {
        Release(lengths);
        return Fail(NRPERR_INVALID_ARRAY_INDEX, MSG_TOO_MANY_OPEN, m.fullPath);
    }
    if (size > UINT32_MAX)
    {
        Release(lengths);
        return Fail(NRPERR_INVALID_ARRAY_INDEX, MSG_BAD_ARRAY_INDEX, m.fullPath);
    }
    // Take is used and not NewEntry because the lengths are not linked through next; they are
    // released by hand if no entry is left.
    NrpHandleEntry* entry = Take(ReuseNext(), MSG_NO_UNUSED);
    if (entry == nullptr)
    {
        Release(lengths);
        return nullptr;
    }
    entry->symbol = m.symbol;
    CNrpWatchServerR0::NrpSetEntryAddress(entry, NRP_IG_POINTEE, 0);
    entry->size = uint32_t(size);
    if (lengths != nullptr)
    {
        entry->type = arrayType;
        entry->lengthEntry = lengths;
        // UINT32_MAX marks a dimension without an index, as in OpenArrays. Here the path ended at
        // the pointer, so none was given.
        entry->second.openIndices[0] = UINT32_MAX;
        entry->second.openIndices[1] = UINT32_MAX;
        entry->second.openIndices[2] = UINT32_MAX;
        entry->stride = uint32_t(size);
        entry->flags |= open << NRP_ENTRY_OPENDIMS_SHIFT;
    }
    return entry;
}
