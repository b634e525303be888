// Value access by handle: the checks every handle passes, values read into response blocks and
// written from request data (plain memory, bits, getters and setters, interface casts, copies
// along a type's layout), and the same by index group and offset for in-process callers.
#include <algorithm>
#include <cstring>

#include "NrpMethodCall.h"
#include "NrpSymbolValidator.h"
#include "NrpWatchServer.h"

namespace
{
// These groups steer the access paths. NrpReadValue answers the symbol version itself; for the two
// handle groups the offset is a handle, and the layout group makes a write follow the type's
// layout. The link group appears as a handle entry's own group and sends a read on to the symbol's
// linked handle.
constexpr uint32_t IG_SYMBOL_VERSION = 0xF008;
constexpr uint32_t IG_HANDLE_VALUE = 0xF005;
constexpr uint32_t IG_HANDLE_LAYOUT = 0xF018;
constexpr uint32_t IG_LINK = 0xF01D;
// Compared with the start of a type name, so "STRING(80)" matches and a bare "STRING" does not. A
// match lets a property getter or setter go through a temporary block when the request is shorter
// than the text.
constexpr const char* STRING_PREFIX = "STRING(";

// Copies the pointer out bytewise, so the place it is stored in need not be aligned. The place
// itself must not be null; callers test that or have ruled it out.
void* ReadPointer(const void* at)
{
    void* p = nullptr;
    std::memcpy(&p, at, sizeof p);
    return p;
}

// Values of 1, 2 and 4 bytes move in one access of their width; others need the server lock.
bool SingleAccess(uint32_t n) { return n == 1 || n == 2 || n == 4; }

// Reads the value once through a volatile pointer of its width, so the compiler cannot split or
// repeat the read; the buffer side uses memcpy because it may be unaligned. Only lengths that pass
// SingleAccess may come here: any other n would fall into the default case and move 4 bytes.
void LoadOnce(void* to, const void* from, uint32_t n)
{
    switch (n)
    {
    case 1:
        *static_cast<uint8_t*>(to) = *static_cast<const volatile uint8_t*>(from);
        break;
    case 2:
    {
        uint16_t v = *static_cast<const volatile uint16_t*>(from);
        std::memcpy(to, &v, 2);
        break;
    }
    default:
    {
        uint32_t v = *static_cast<const volatile uint32_t*>(from);
        std::memcpy(to, &v, 4);
        break;
    }
    }
}

// The mirror of LoadOnce: the bytes are gathered into a local first, so the value changes in one
// store of its width instead of byte by byte. The same limit on n applies.
void StoreOnce(void* to, const void* from, uint32_t n)
{
    switch (n)
    {
    case 1:
        *static_cast<volatile uint8_t*>(to) = *static_cast<const uint8_t*>(from);
        break;
    case 2:
    {
        uint16_t v;
        std::memcpy(&v, from, 2);
        *static_cast<volatile uint16_t*>(to) = v;
        break;
    }
    default:
    {
        uint32_t v;
        std::memcpy(&v, from, 4);
        *static_cast<volatile uint32_t*>(to) = v;
        break;
    }
    }
}

// Callers may pass a full bit offset, since only its low three bits count: 13 gives 13 & 7 = 5 and
// mask 0x20. The byte must already be the right one. The other seven bits are read and written
// back, so callers have to keep other writers of the byte out.
void SetBit(uint8_t* byte, uint32_t bit, bool value)
{
    const uint8_t mask = uint8_t(1u << (bit & 7));
    *byte = value ? uint8_t(*byte | mask) : uint8_t(*byte & ~mask);
}

// Writes a static bit symbol's bit from a one-byte value: set when a bit of `counts` is set in it.
// Interrupts stay off around the read-modify-write, so interrupt-level code that shares the byte
// loses nothing.
uint32_t StoreStaticBit(CNrpIrqGuard& guard, uint8_t* byte, uint32_t bit, uint32_t length, const void* data,
                        uint8_t counts)
{
    // Tested before data is read: callers refuse a null pointer only for lengths other than zero,
    // so length 1 also means there is a byte to read.
    if (length != 1)
        return NRPERR_SIZE;
    CNrpGuardedSection held(guard);
    // The mask decides what counts as true. A request byte of 0x02 clears the bit with counts 0x01
    // and sets it with counts 0xFF.
    SetBit(byte, bit, (*static_cast<const uint8_t*>(data) & counts) != 0);
    return 0;
}

bool IsBitTyped(const NrpDataTypeEntry* type) { return type != nullptr && (NrpTypeFlags(type) & NRP_TYPEF_BITVALUES) != 0; }

// A missing method counts as one that needs the lock, so callers may ask before they test the
// pointer.
bool MethodUnlocked(const NrpMethodEntry* method)
{
    return method != nullptr && (NrpMethodFlags(method) & NRP_METHODF_UNLOCKED) != 0;
}

// The server lock around one access; a method that runs without it lets it go early.
class CServerLock
{
public:
    explicit CServerLock(CNrpWatchServerR0& server) : m_server(server) { m_server.Lock(); }
    ~CServerLock() { Release(); }
    CServerLock(const CServerLock&) = delete;
    CServerLock& operator=(const CServerLock&) = delete;
    // May be called more than once. The flag drops before the unlock, so the destructor does not
    // unlock again after an early release.
    void Release()
    {
        if (m_bHeld)
        {
            m_bHeld = false;
            m_server.Unlock();
        }
    }

private:
    CNrpWatchServerR0& m_server;
    bool m_bHeld = true;
};

// Copies n bytes out of a value (reading) or into one (writing): 1, 2 and 4 bytes in one access
// of their width without the lock, others under it.
enum class Into
{
    Answer,
    Value
};
void MoveValue(CNrpWatchServerR0& server, void* to, const void* from, uint32_t n, Into direction)
{
    if (SingleAccess(n))
    {
        // The direction tells which side is the live value: the source for Answer, the target for
        // Value. That side gets the volatile access.
        if (direction == Into::Answer)
            LoadOnce(to, from, n);
        else
            StoreOnce(to, from, n);
        return;
    }
    CServerLock lock(server);
    std::memcpy(to, from, n);
}

// A block of server memory given back when its holder goes.
class CServerBlock
{
public:
    // The allocation may fail, so holders test Get() for null before they use the block.
    CServerBlock(CNrpWatchServerR0& server, uint32_t size) : m_server(server), m_p(server.MemAllocate(size)) {}
    ~CServerBlock()
    {
        if (m_p != nullptr)
            m_server.MemFree(m_p);
    }
    CServerBlock(const CServerBlock&) = delete;
    CServerBlock& operator=(const CServerBlock&) = delete;
    uint8_t* Get() const { return static_cast<uint8_t*>(m_p); }

private:
    CNrpWatchServerR0& m_server;
    void* m_p;
};
}  // namespace

// ---- Response blocks --------------------------------------------------------------------------

NrpResponseBlock* CNrpWatchServerR0::NrpAllocResponse(uint32_t length)
{
    // Added in 64 bits because the header plus a length near UINT32_MAX would wrap to a small
    // block. A length of 0xFFFFFFFF ends here with a null result.
    const uint64_t size = uint64_t{sizeof(NrpResponseBlock)} + length;
    if (size > UINT32_MAX)
        return nullptr;
    auto* block = static_cast<NrpResponseBlock*>(AllocBody(uint32_t(size)));
    if (block == nullptr)
        return nullptr;
    // Zeroing sets the result to success and makes payload bytes that nobody fills go out as
    // zeros. The length has to be set after this, or it would be wiped.
    std::memset(block, 0, size_t(size));
    block->length = length;
    return block;
}

// Sends the block in the form the request calls for and frees it whether or not the sending
// worked, so callers must not touch the block afterwards.
uint32_t CNrpWatchServerR0::NrpSendResponse(uint32_t kind, const OvmAddr* requester, uint32_t invokeId,
                                            NrpResponseBlock* block)
{
    // A block with an error result goes out without payload, whatever length it was allocated for.
    const uint32_t length = block->result != 0 ? 0 : block->length;
    const uint32_t sent = kind == NRP_RESPONSE_READ
                              ? ReadResponse(requester, invokeId, block->result, length, block->Data())
                              : ReadWriteResponse(requester, invokeId, block->result, length, block->Data());
    FreeBody(block);
    return sent;
}

// ---- Handle checks ----------------------------------------------------------------------------

uint32_t CNrpWatchServerR0::NrpCheckHandle(uint32_t handle, NrpSymbolIndexEntry*& symbol, NrpHandleEntry*& entry)
{
    // Cleared first, so the early errors below leave both outputs null.
    symbol = nullptr;
    entry = nullptr;
    if (!IsSymbolTableLoaded())
        return NRPERR_SYMBOL_NOT_FOUND;
    // The handle carries the version of the symbol table it was made for. One from an earlier
    // table is refused before it is looked up, as it could name a different symbol now.
    if (NrpHandleVersion(handle) != m_nSymbolVersion)
        return NRPERR_SYMBOL_VERSION_INVALID;
    // A static handle leaves entry null, and callers take a null entry after success as the sign
    // of a static symbol.
    if (!NrpIsDynamicHandle(handle))
    {
        return FindStaticSymbol(handle, nullptr, symbol);
    }
    entry = NrpGetDynSymbolArrayEntry(handle, nullptr);
    // An entry with a count of zero is treated as absent, and the output is cleared again so that
    // no caller works on it.
    if (entry == nullptr || entry->count == 0)
    {
        entry = nullptr;
        return NRPERR_SYMBOL_NOT_FOUND;
    }
    // When only the symbol is missing, entry stays set although an error is returned. Callers have
    // to go by the result, not by the pointer.
    symbol = entry->symbol;
    return symbol != nullptr ? 0u : uint32_t(NRPERR_SYMBOL_NOT_ACTIVE);
}

namespace
{
// The cached address of a static symbol's value, asked for its whole size the first time.
void* StaticAddress(CNrpWatchServerR0& server, NrpSymbolIndexEntry* symbol)
{
    if (symbol->address == nullptr)
    {
        const NrpSymbolEntry* s = symbol->symbol;
        // A symbol of size 0 still asks for one byte, so the lookup has something to answer.
        const uint32_t wanted = std::max<uint32_t>(NrpSymSize(s), 1);
        uint32_t answered = wanted;
        void* at = server.NrpGetDataAddress(NrpSymGroup(s), NrpSymOffset(s), &answered);
        // An address is kept only if it covers the whole symbol, which lets later accesses check
        // lengths against the symbol size alone. A shorter answer is not cached: this call returns
        // null and the next one asks again.
        if (at != nullptr && answered >= wanted)
            symbol->address = at;
    }
    return symbol->address;
}

// A missing symbol counts as writable here; the callers have been through NrpCheckHandle, which
// succeeds only with a symbol.
bool ReadOnly(const NrpSymbolIndexEntry* symbol)
{
    return symbol != nullptr && (NrpSymFlags(symbol->symbol) & NRP_SYMF_READONLY) != 0;
}
}  // namespace

// ---- Reading by handle ------------------------------------------------------------------------

uint32_t CNrpWatchServerR0::NrpReadByHandle(uint32_t kind, const OvmAddr* requester, uint32_t invokeId,
                                            uint32_t handle, uint32_t length)
{
    // Errors found before a block exists go out through this, with no payload and in the response
    // form that matches the request.
    auto answer = [&](uint32_t result) {
        return kind == NRP_RESPONSE_READ ? ReadResponse(requester, invokeId, result, 0, nullptr)
                                         : ReadWriteResponse(requester, invokeId, result, 0, nullptr);
    };
    // n bytes from the value into a block that goes out at once.
    auto copyOut = [&](const void* from, uint32_t n) {
        // The caller has already limited n to the value's size. The block is handed to
        // NrpSendResponse, which frees it, so there is nothing to give back here.
        NrpResponseBlock* block = NrpAllocResponse(n);
        if (block == nullptr)
            return answer(NRPERR_NO_MEMORY);
        MoveValue(*this, block->Data(), from, n, Into::Answer);
        return NrpSendResponse(kind, requester, invokeId, block);
    };
    // The answer is one byte, 0 or 1, however much more was asked for. With bit offset 13 and a
    // byte of 0x20, 0x20 >> 5 gives 1.
    auto bitOut = [&](const uint8_t* byte, uint32_t bit) {
        if (length == 0)
            return answer(NRPERR_SIZE);
        NrpResponseBlock* block = NrpAllocResponse(1);
        if (block == nullptr)
            return answer(NRPERR_NO_MEMORY);
        block->Data()[0] = uint8_t((*byte >> (bit & 7)) & 1);
        return NrpSendResponse(kind, requester, invokeId, block);
    };

    NrpSymbolIndexEntry* symbol = nullptr;
    NrpHandleEntry* entry = nullptr;
    if (uint32_t r = NrpCheckHandle(handle, symbol, entry))
        return answer(r);

    if (entry == nullptr)
    {
        const NrpSymbolEntry* s = symbol->symbol;
        auto* at = static_cast<uint8_t*>(StaticAddress(*this, symbol));
        if (at == nullptr)
            return answer(NRPERR_INVALID_DATA);
        if ((NrpSymFlags(s) & NRP_SYMF_BITVALUE) != 0)
            return bitOut(at, NrpSymOffset(s));
        // Reading cuts the answer to what exists: asking for 8 bytes of a 2-byte symbol returns 2,
        // and asking for 2 bytes of an 8-byte symbol returns its first 2.
        return copyOut(at, std::min(length, NrpSymSize(s)));
    }

    uint32_t size = entry->size;
    // Taken from the entry's size before the address is resolved; only the path by group and
    // offset further down uses it.
    const uint32_t wanted = std::min(length, size);
    void* address = entry->dataAddress;
    uint32_t asked = size;  // the cached address serves every later copy of the whole item
    const bool chain = entry->next != nullptr;
    if (uint32_t r = NrpResolveHandleData(entry, address, asked, size))
        return answer(r);
    if (chain)
        asked = size;  // behind a pointer the item's own size bounds the copy

    if ((entry->flags & NRP_ENTRY_CALLS) != 0)
    {
        // A method may change what it is called on: not on a read-only symbol. Getters stay.
        if ((entry->flags & NRP_ENTRY_PROPERTY) == 0 && ReadOnly(symbol))
            return answer(NRPERR_ACCESS_DENIED);
        // The getter writes into the block; its capacity is what was asked for.
        NrpResponseBlock* block = NrpAllocResponse(length);
        if (block == nullptr)
            return answer(NRPERR_NO_MEMORY);
        // This result stands if the entry has no getter or method to call, and is overwritten on
        // each path that makes a call.
        block->result = NRPERR_SERVICE_NOT_SUPPORTED;
        void* context = NrpGetMethodContext();
        IHcUnknown* holder = nullptr;
        CServerLock lock(*this);
        // The item holds a pointer to the object, not the object itself, so one step more is
        // needed before the cast. The step is skipped for a null address, which ReadPointer could
        // not read.
        if ((entry->flags & NRP_ENTRY_OBJECTPTR) != 0 && address != nullptr)
            address = ReadPointer(address);
        address = NrpResolveInterfaceCast(context, entry, address, &holder);
        if (const NrpMethodEntry* getter = entry->method)
        {
            // The pointer read and the interface cast above still run under the lock; only the
            // call itself goes without it.
            if (MethodUnlocked(getter))
                lock.Release();
            const uint32_t full = NrpMethodReturnSize(getter);
            // Only a property getter without parameters that returns a text takes this way. With
            // an 81-byte return value and 10 bytes asked for, the getter fills all 81 in a
            // temporary block and the first 10 go out, with no terminator if the text is longer
            // than that.
            if ((entry->flags & NRP_ENTRY_PROPERTY) != 0 && NrpMethodParamCount(getter) == 0 && full > length &&
                NrpStartsWith(NrpMethodReturnTypeName(getter), STRING_PREFIX))
            {
                // A text longer than asked for: the getter fills the whole text, the answer its start.
                CServerBlock temporary(*this, full);
                if (temporary.Get() == nullptr)
                {
                    block->result = NRPERR_NO_MEMORY;
                }
                else
                {
                    // Bytes the getter leaves alone then go out as zeros, not as old memory.
                    std::memset(temporary.Get(), 0, full);
                    uint32_t delivered = full;
                    // A failure of the getter on this path is reported as a size error and not
                    // with the getter's own code.
                    if (NrpCallMethod(getter, address, 0, nullptr, &delivered, temporary.Get(), context, 0, 0) != 0)
                    {
                        block->result = NRPERR_SIZE;
                    }
                    else
                    {
                        std::memcpy(block->Data(), temporary.Get(), length);
                        block->result = 0;
                    }
                }
            }
            else
            {
                // Goes in as the capacity and comes back as the count delivered. The smaller of
                // the two becomes the answer's length, so a getter that reports more than the
                // block holds cannot stretch the response past its end.
                uint32_t delivered = block->length;
                block->result = NrpCallMethod(getter, address, 0, nullptr, &delivered, block->Data(), context, 0, 0);
                block->length = std::min(delivered, block->length);
            }
        }
        const uint32_t sent = NrpSendResponse(kind, requester, invokeId, block);
        // Released by hand because the destructor would run only after the interface is given
        // back. This way the object's release does not run under the server lock. The reference
        // itself has to last until the call is over.
        lock.Release();
        HcReleaseAndClear(holder);
        return sent;
    }

    // Without a direct address the value is read by the entry's group and offset through
    // NrpReadValue, straight into the block. An error lands in the block's result, and the
    // response then carries no data.
    if (address == nullptr)
    {
        NrpResponseBlock* block = NrpAllocResponse(wanted);
        if (block == nullptr)
            return answer(NRPERR_NO_MEMORY);
        // Summed in 64 bits: offset 0xFFFFFFF0 plus member offset 0x20 is 0x100000010, which is
        // refused instead of wrapping to 0x10.
        const uint64_t at = uint64_t{entry->offset} + entry->memberOffset;
        uint32_t delivered = wanted;
        block->result = at > UINT32_MAX ? uint32_t(NRPERR_INVALID_OFFSET)
                                        : NrpReadValue(entry->group, uint32_t(at), &delivered, block->Data());
        block->length = std::min(delivered, wanted);
        return NrpSendResponse(kind, requester, invokeId, block);
    }
    if (IsBitTyped(entry->type))
        return bitOut(static_cast<uint8_t*>(address), entry->offset);
    // Three limits hold at once: what the caller wants, the item's size and the bytes known to be
    // reachable at the address.
    return copyOut(address, std::min({length, size, asked}));
}

// ---- Writing by handle ------------------------------------------------------------------------

uint32_t CNrpWatchServerR0::NrpWriteByHandle(uint32_t group, uint32_t handle, uint32_t length, const void* data)
{
    NrpSymbolIndexEntry* symbol = nullptr;
    NrpHandleEntry* entry = nullptr;
    if (uint32_t r = NrpCheckHandle(handle, symbol, entry))
        return r;
    // Comes before any address is resolved and covers all that follows, so on a read-only symbol
    // setters and method calls are refused along with plain writes.
    if (ReadOnly(symbol))
        return NRPERR_ACCESS_DENIED;
    // A null pointer passes only with length zero; the paths below rely on this when they read
    // data.
    if (length != 0 && data == nullptr)
        return NRPERR_INVALID_DATA;

    // The value's bytes from the request: whole, along the layout, or in one store.
    auto store = [&](uint8_t* at, const NrpDataTypeEntry* layout) {
        if (group == IG_HANDLE_LAYOUT && layout != nullptr)
        {
            // A layout copy moves the value in pieces and NrpCopyByLayout takes no lock itself, so
            // it is held here around the whole copy. The result needs no check, as the copy fails
            // only for a null layout.
            CServerLock lock(*this);
            NrpCopyByLayout(layout, at, data, length);
        }
        else
        {
            MoveValue(*this, at, data, length, Into::Value);
        }
        return 0u;
    };
    auto storeBit = [&](uint8_t* byte, uint32_t bit) {
        if (length != 1)
            return uint32_t(NRPERR_SIZE);
        CServerLock lock(*this);
        // Only bit 0 of the request byte counts: 1 sets the bit, 2 clears it.
        SetBit(byte, bit, (*static_cast<const uint8_t*>(data) & 1) != 0);
        return 0u;
    };

    if (entry == nullptr)
    {
        const NrpSymbolEntry* s = symbol->symbol;
        auto* at = static_cast<uint8_t*>(StaticAddress(*this, symbol));
        if (at == nullptr)
            return NRPERR_INVALID_DATA;
        if ((NrpSymFlags(s) & NRP_SYMF_BITVALUE) != 0)
        {
            if (length != 1)
                return NRPERR_SIZE;
            // A store by handle holds the server's lock; the bit guard keeps interrupt-level writers of
            // the same byte out of its read-modify-write.
            CServerLock lock(*this);
            return StoreStaticBit(m_bitGuard, at, NrpSymOffset(s), length, data, 0x01);  // bit 0 of the byte
        }
        // A write that is too long is refused, not cut as a read is. A shorter one is accepted and
        // changes only the leading bytes.
        if (length > NrpSymSize(s))
            return NRPERR_SIZE;
        return store(at, symbol->type);
    }

    uint32_t size = entry->size;
    void* address = entry->dataAddress;
    uint32_t asked = size;
    const bool chain = entry->next != nullptr;
    if (uint32_t r = NrpResolveHandleData(entry, address, asked, size))
        return r;
    if (chain)
        asked = size;  // behind a pointer the item's own size bounds the copy

    if ((entry->flags & NRP_ENTRY_CALLS) != 0)
    {
        void* context = NrpGetMethodContext();
        IHcUnknown* holder = nullptr;
        CServerLock lock(*this);
        if ((entry->flags & NRP_ENTRY_OBJECTPTR) != 0 && address != nullptr)
            address = ReadPointer(address);
        address = NrpResolveInterfaceCast(context, entry, address, &holder);
        uint32_t result = 0;
        // Neither a setter nor a method has a way to answer here: the output length is zero and
        // the output buffer null.
        uint32_t none = 0;
        if ((entry->flags & NRP_ENTRY_PROPERTY) != 0)
        {
            const NrpMethodEntry* setter = entry->second.setter;
            if (setter == nullptr)
            {
                result = NRPERR_SERVICE_NOT_SUPPORTED;
            }
            else
            {
                if (MethodUnlocked(setter))
                    lock.Release();
                // The parameter is looked at only if the setter has exactly one; otherwise p stays
                // null and the request goes to the setter as it came.
                const NrpParameterEntry* p = NrpMethodParamCount(setter) == 1 ? NrpMethodParameter(setter, 0) : nullptr;
                // With an 81-byte text parameter and a 6-byte request, the setter receives 81
                // bytes of which the last 75 are zero, so it never reads past the request data.
                if (p != nullptr && length < NrpParamSize(p) && NrpStartsWith(NrpParamTypeName(p), STRING_PREFIX))
                {
                    // A shorter text: the setter gets it zero-filled to the parameter's size.
                    CServerBlock temporary(*this, NrpParamSize(p));
                    if (temporary.Get() == nullptr)
                    {
                        result = NRPERR_NO_MEMORY;
                    }
                    else
                    {
                        std::memset(temporary.Get(), 0, NrpParamSize(p));
                        std::memcpy(temporary.Get(), data, length);
                        result = NrpCallMethod(setter, address, NrpParamSize(p), temporary.Get(), &none, nullptr,
                                               context, 0, 0);
                    }
                }
                else
                {
                    // The length is passed on unchanged and is not compared with the parameter's
                    // size here.
                    result = NrpCallMethod(setter, address, length, data, &none, nullptr, context, 0, 0);
                }
            }
        }
        else
        {
            // For an entry that is not a property, the request data are the input parameters of
            // the method.
            if (MethodUnlocked(entry->method))
                lock.Release();
            result = entry->method != nullptr
                         ? NrpCallMethod(entry->method, address, length, data, &none, nullptr, context, 0, 0)
                         : uint32_t(NRPERR_SERVICE_NOT_SUPPORTED);
        }
        lock.Release();
        HcReleaseAndClear(holder);
        return result;
    }

    // Writing by group and offset works only for the item as a whole. A member offset is refused
    // here, whereas reading adds it to the offset.
    if (address == nullptr)
        return entry->memberOffset == 0 ? NrpWriteValue(entry->group, entry->offset, length, data)
                                        : uint32_t(NRPERR_INCOMPATIBLE);
    if (IsBitTyped(entry->type))
        return storeBit(static_cast<uint8_t*>(address), entry->offset);
    // Both limits are needed: the item's size and the number of bytes reachable at the address.
    if (length > size || length > asked)
        return NRPERR_SIZE;
    return store(static_cast<uint8_t*>(address), entry->type);
}

// ---- By index group and offset ------------------------------------------------------------------

uint32_t CNrpWatchServerR0::NrpReadValue(uint32_t group, uint32_t offset, uint32_t* length, void* buffer)
{
    if (length == nullptr)
        return uint32_t(E_POINTER);
    // *length brings in the room in the buffer and takes out the number of bytes delivered. The
    // capacity is kept apart because the helpers below overwrite *length.
    const uint32_t capacity = *length;
    if (capacity != 0 && buffer == nullptr)
        return NRPERR_INVALID_DATA;
    auto copy = [&](const void* from, uint32_t n) {
        MoveValue(*this, buffer, from, n, Into::Answer);
        *length = n;
        return 0u;
    };
    auto bit = [&](const uint8_t* byte, uint32_t number) {
        if (capacity == 0)
            return uint32_t(NRPERR_SIZE);
        static_cast<uint8_t*>(buffer)[0] = uint8_t((*byte >> (number & 7)) & 1);
        *length = 1;
        return 0u;
    };

    // The version needs no handle and is answered even when no symbol table is loaded.
    if (group == IG_SYMBOL_VERSION)
    {
        if (capacity == 0)
            return NRPERR_SIZE;
        static_cast<uint8_t*>(buffer)[0] = m_nSymbolVersion;
        *length = 1;
        return 0;
    }
    if (group == NRP_IG_NOADDRESS)
        return NRPERR_INCOMPATIBLE;
    if (group != IG_HANDLE_VALUE)
        return NRPERR_INVALID_GROUP;
    // The offset is the handle.
    NrpSymbolIndexEntry* symbol = nullptr;
    NrpHandleEntry* entry = nullptr;
    if (uint32_t r = NrpCheckHandle(offset, symbol, entry))
        return r;

    if (entry == nullptr)
    {
        const NrpSymbolEntry* s = symbol->symbol;
        auto* at = static_cast<uint8_t*>(StaticAddress(*this, symbol));
        // A static symbol without an address is read by its own group and offset. A symbol in the
        // handle group is refused instead, since its offset would be taken for another handle and
        // the call could run in circles.
        if (at == nullptr)
            return NrpSymGroup(s) == IG_HANDLE_VALUE ? uint32_t(NRPERR_INVALID_DATA)
                                                     : NrpReadValue(NrpSymGroup(s), NrpSymOffset(s), length, buffer);
        if ((NrpSymFlags(s) & NRP_SYMF_BITVALUE) != 0)
        {
            // The same guard under which StoreStaticBit changes the byte.
            CNrpGuardedSection held(m_bitGuard);
            return bit(at, NrpSymOffset(s));
        }
        return copy(at, std::min(capacity, NrpSymSize(s)));
    }

    uint32_t size = entry->size;
    void* address = entry->dataAddress;
    uint32_t asked = size;
    const bool chain = entry->next != nullptr;
    if (uint32_t r = NrpResolveHandleData(entry, address, asked, size))
        return r;
    if (chain)
        asked = size;  // behind a pointer the item's own size bounds the copy

    if (address == nullptr && (entry->flags & NRP_ENTRY_CALLS) == 0)
    {
        // The same stop as for static symbols: passing the handle group on would start another
        // handle lookup with this offset.
        if (entry->group == IG_HANDLE_VALUE)
            return NRPERR_INVALID_DATA;
        if (entry->group == IG_LINK)
        {
            if (entry->symbol == nullptr)
                return NRPERR_INCOMPATIBLE;
            // A linked entry has no value of its own. The read goes to the item named by the
            // symbol's linked handle, in that item's group and at its offset plus this entry's
            // offset: 0x100 and 8 give 0x108.
            const uint32_t linked = entry->symbol->linkedHandle;
            if (linked == 0)
            {
                // An item that is not linked reads as zeros over the whole buffer and counts as
                // success. *length still holds the capacity, which is the number of bytes written.
                std::memset(buffer, 0, capacity);
                return 0;
            }
            // The linked handle is held to the same version rule as a handle from a caller,
            // because it can outlive the table it was made for.
            if (NrpHandleVersion(linked) != m_nSymbolVersion)
                return NRPERR_SYMBOL_VERSION_INVALID;
            uint64_t at = entry->offset;
            uint32_t linkedGroup = 0;
            if (NrpIsDynamicHandle(linked))
            {
                // As in NrpCheckHandle, an entry with a count of zero is treated as absent.
                NrpHandleEntry* l = NrpGetDynSymbolArrayEntry(linked, nullptr);
                if (l == nullptr || l->count == 0)
                    return NRPERR_SYMBOL_NOT_FOUND;
                linkedGroup = l->group;
                at += l->offset;
            }
            else
            {
                NrpSymbolIndexEntry* l = nullptr;
                if (uint32_t r = FindStaticSymbol(linked, nullptr, l))
                    return r;
                linkedGroup = NrpSymGroup(l->symbol);
                at += NrpSymOffset(l->symbol);
            }
            // The two offsets are added in 64 bits, so a sum past 32 bits is refused instead of
            // wrapping to a low address.
            if (at > UINT32_MAX)
                return NRPERR_INVALID_OFFSET;
            return NrpReadValue(linkedGroup, uint32_t(at), length, buffer);
        }
        const uint64_t at = uint64_t{entry->offset} + entry->memberOffset;
        if (at > UINT32_MAX)
            return NRPERR_INVALID_OFFSET;
        return NrpReadValue(entry->group, uint32_t(at), length, buffer);
    }

    if ((entry->flags & NRP_ENTRY_CALLS) != 0)
    {
        const NrpMethodEntry* getter = entry->method;
        // Only properties can be read on this path. A plain method is refused, as a read by group
        // and offset has no place for its parameters.
        if ((entry->flags & NRP_ENTRY_PROPERTY) == 0 || getter == nullptr)
            return NRPERR_NOT_PERMITTED;
        CServerLock lock(*this);
        if (MethodUnlocked(getter))
            lock.Release();
        if ((entry->flags & NRP_ENTRY_OBJECTPTR) != 0 && address != nullptr)
            address = ReadPointer(address);
        // The caller's length and buffer go straight to the getter, which takes the capacity from
        // *length and reports its count there.
        return NrpCallMethod(getter, address, 0, nullptr, length, buffer, NrpGetMethodContext(), 0, 0);
    }
    // Here a flag of the entry marks a bit, while NrpReadByHandle goes by the type.
    if ((entry->flags & NRP_ENTRY_BITADDRESS) != 0)
        return bit(static_cast<uint8_t*>(address), entry->offset);
    return copy(address, std::min({capacity, size, asked}));
}

uint32_t CNrpWatchServerR0::NrpWriteValue(uint32_t group, uint32_t offset, uint32_t length, const void* data)
{
    if (group == NRP_IG_NOADDRESS)
        return NRPERR_INCOMPATIBLE;
    // The version group ends here too: it can be read but not written.
    if (group != IG_HANDLE_VALUE && group != IG_HANDLE_LAYOUT)
        return NRPERR_INVALID_GROUP;
    if (length != 0 && data == nullptr)
        return NRPERR_INVALID_DATA;
    NrpSymbolIndexEntry* symbol = nullptr;
    NrpHandleEntry* entry = nullptr;
    if (uint32_t r = NrpCheckHandle(offset, symbol, entry))
        return r;
    if (ReadOnly(symbol))
        return NRPERR_ACCESS_DENIED;
    auto store = [&](void* at) {
        MoveValue(*this, at, data, length, Into::Value);
        return 0u;
    };

    if (entry == nullptr)
    {
        const NrpSymbolEntry* s = symbol->symbol;
        auto* at = static_cast<uint8_t*>(StaticAddress(*this, symbol));
        if (at == nullptr)
            return NRPERR_INVALID_DATA;
        // Any set bit in the request byte sets the symbol, so a value of 2 counts as true here but
        // as false in NrpWriteByHandle.
        if ((NrpSymFlags(s) & NRP_SYMF_BITVALUE) != 0)
            return StoreStaticBit(m_bitGuard, at, NrpSymOffset(s), length, data, 0xFF);  // any set bit
        if (length > NrpSymSize(s))
            return NRPERR_SIZE;
        return store(at);
    }

    uint32_t size = entry->size;
    void* address = entry->dataAddress;
    uint32_t asked = size;
    const bool chain = entry->next != nullptr;
    if (uint32_t r = NrpResolveHandleData(entry, address, asked, size))
        return r;
    if (chain)
        asked = size;  // behind a pointer the item's own size bounds the copy
    // Unlike reading, writing has no way round by group and offset, so a value without an address
    // is refused. This comes before the setter branch, which can then read the object pointer
    // without another test.
    if (address == nullptr)
        return NRPERR_INVALID_DATA;

    if ((entry->flags & NRP_ENTRY_CALLS) != 0)
    {
        const NrpMethodEntry* setter = entry->second.setter;
        // Only properties with a setter can be written here; method calls go through
        // NrpWriteByHandle.
        if ((entry->flags & NRP_ENTRY_PROPERTY) == 0 || setter == nullptr)
            return NRPERR_NOT_PERMITTED;
        CServerLock lock(*this);
        if (MethodUnlocked(setter))
            lock.Release();
        if ((entry->flags & NRP_ENTRY_OBJECTPTR) != 0)
            address = ReadPointer(address);
        uint32_t none = 0;
        return NrpCallMethod(setter, address, length, data, &none, nullptr, NrpGetMethodContext(), 0, 0);
    }
    if (group == IG_HANDLE_LAYOUT && entry->type != nullptr)
    {
        if (length > size || length > asked)
            return NRPERR_SIZE;
        // Held across the whole walk, because the layout copy writes the value in several steps.
        CServerLock lock(*this);
        NrpCopyByLayout(entry->type, address, data, length);
        return 0;
    }
    if ((entry->flags & NRP_ENTRY_BITADDRESS) != 0)
    {
        if (length != 1)
            return NRPERR_SIZE;
        CServerLock lock(*this);
        // Only bit 0 counts for these entries, unlike the static bits above.
        SetBit(static_cast<uint8_t*>(address), entry->offset, (*static_cast<const uint8_t*>(data) & 1) != 0);
        return 0;
    }
    if (length > size || length > asked)
        return NRPERR_SIZE;
    return store(address);
}

// ---- Copies along a layout --------------------------------------------------------------------

namespace
{
// Copies the bytes [from, from + n) of a member that lie inside the value's `length` bytes.
void CopyInside(uint8_t* target, const uint8_t* data, uint64_t from, uint64_t n, uint64_t length)
{
    // The offset counts from the start of the value, not of the member. For a value of 10 bytes, a
    // member of 4 bytes at 8 gets its first 2 bytes copied and one at 10 none. The test also keeps
    // length - from from going below zero.
    if (from >= length)
        return;
    std::memcpy(target + from, data + from, size_t(std::min(n, length - from)));
}
}  // namespace

// Copies a value piece by piece as its type describes it, leaving out parts that are not to be
// restored, so these keep what the target holds. Each type is taken as a structure, an array,
// another name for a type or plain bytes, in that order. No lock is taken here: callers hold the
// server lock around the call.
uint32_t CNrpWatchServerR0::NrpCopyByLayout(const NrpDataTypeEntry* type, void* target, const void* data,
                                            uint32_t length)
{
    if (type == nullptr)
        return NrpErrorToHResult(NRPERR_NOT_FOUND);
    auto* to = static_cast<uint8_t*>(target);
    auto* from = static_cast<const uint8_t*>(data);

    // Validated tables hold no containment cycles; the depth bound keeps the recursion finite anyway.
    struct Walker
    {
        // A local struct has no access to the enclosing object, so the walker carries the server
        // along for its type lookups.
        CNrpWatchServerR0& server;
        void Copy(const NrpDataTypeEntry* t, uint8_t* to, const uint8_t* from, uint64_t length, uint32_t depth)
        {
            // Beyond the bound nothing more is copied and no error is reported.
            if (depth > NRP_MAX_TYPE_DEPTH)
                return;
            if (NrpTypeSubItemCount(t) != 0)
            {
                const NrpDataTypeEntry* item = NrpTypeFirstSubItem(t);
                for (uint16_t i = 0; i < NrpTypeSubItemCount(t); ++i, item = NrpTypeNext(item))
                {
                    const uint32_t flags = NrpTypeFlags(item);
                    // Skipped members keep their bytes in the target. The step to the next item
                    // sits in the loop header, so continue still moves on.
                    if ((flags & (NRP_TYPEF_PROPERTY | NRP_TYPEF_STATIC | NRP_TYPEF_NORESTORE)) != 0)
                        continue;
                    const uint64_t offset = NrpTypeOffset(item);
                    const uint64_t size = NrpTypeItemSize(item);
                    // For bit members offset and size count bits, not bytes: offset 13 and size 2
                    // mean bits 5 and 6 of byte 1. They are set one at a time so that neighbouring
                    // bits in the same byte survive, and the loop ends at the first byte outside
                    // the value.
                    if ((flags & NRP_TYPEF_BITVALUES) != 0)
                    {
                        for (uint64_t b = offset; b < offset + size && b / 8 < length; ++b)
                            SetBit(to + b / 8, uint32_t(b), ((from[b / 8] >> (b & 7)) & 1) != 0);
                        continue;
                    }
                    // A member whose type is not found is copied as plain bytes. A known type is
                    // walked with the part of the member that lies inside the value; the test
                    // offset < length must come first, or length - offset would wrap. A named type
                    // marked as not to be restored is left out even if the member itself is not
                    // marked.
                    const NrpDataTypeEntry* named = server.NrpFindDataType(NrpTypeTypeName(item), nullptr);
                    if (named == nullptr)
                        CopyInside(to, from, offset, size, length);
                    else if ((NrpTypeFlags(named) & NRP_TYPEF_NORESTORE) == 0 && offset < length)
                        Copy(named, to + offset, from + offset, std::min(size, length - offset), depth + 1);
                }
                return;
            }
            if (NrpTypeDims(t) != 0)
            {
                const NrpDataTypeEntry* element = server.NrpFindDataType(NrpTypeTypeName(t), nullptr);
                // Elements marked as not to be restored leave the whole array in the target as it
                // was.
                if (element == nullptr || (NrpTypeFlags(element) & NRP_TYPEF_NORESTORE) != 0)
                    return;
                // The product is capped at 2^32 after each dimension, so multiplying by the next
                // 32-bit count still fits into 64 bits. A dimension of zero ends the loop and
                // nothing is copied.
                uint64_t count = 1;
                for (uint16_t d = 0; d < NrpTypeDims(t) && count != 0; ++d)
                    count = std::min<uint64_t>(count * NrpTypeArrayInfo(t, d).count, UINT32_MAX + uint64_t{1});
                if (count == 0)
                    return;
                // The length is shared out evenly: 40 bytes over 10 elements give steps of 4. If
                // there are more elements than bytes the step is 0, and the loop does not run.
                const uint64_t stride = length / count;
                for (uint64_t i = 0; i < count && stride != 0; ++i)
                    Copy(element, to + i * stride, from + i * stride, stride, depth + 1);
                return;
            }
            if (NrpTypeTypeLength(t) != 0)
            {
                const NrpDataTypeEntry* named = server.NrpFindDataType(NrpTypeTypeName(t), nullptr);
                // A type that is just another name is followed with the same bytes and length. The
                // test against t stops a type that names itself from being followed until the
                // depth bound, where nothing would be copied; it falls through to the plain copy.
                if (named != nullptr && named != t)
                {
                    Copy(named, to, from, length, depth + 1);
                    return;
                }
            }
            std::memcpy(to, from, size_t(length));
        }
    } walker{*this};
    walker.Copy(type, to, from, length, 0);
    return 0;
}

// ---- Interface casts --------------------------------------------------------------------------

void* CNrpWatchServerR0::NrpResolveInterfaceCast(void* context, NrpHandleEntry* entry, void* address,
                                                 IHcUnknown** holder)
{
    // Cleared before anything else, so the caller's holder is null on each path that takes no
    // reference.
    if (holder != nullptr)
        *holder = nullptr;
    const NrpDataTypeEntry* cast = entry->interfaceType;
    // Without a cast the address goes back unchanged, so callers can send all entries through
    // here.
    if (cast == nullptr)
        return address;
    if (address == nullptr)
        return nullptr;
    // The upper 16 bits choose the way to the interface: 0x00050002 gives marker 5 and asks the
    // object's own method, while a zero upper half leads to QueryInterface below.
    const uint32_t marker = NrpTypeWord8(cast) >> 16;
    if (marker != 0)
    {
        // The object answers the interface through its method 1: {u32 marker, u64 interface} in,
        // a success byte out.
        const NrpMethodEntry* query = DataTypeMethod(cast, 1);
        if (query == nullptr)
            return nullptr;
        // Twelve bytes are the marker at 0 to 3 and the interface at 4 to 11. The method writes
        // its answer back into this same block, and it is read from offset 4 after the call.
        uint8_t request[12] = {};
        NrpPutU32(request, 0, marker);
        uint8_t found = 0;
        uint32_t foundLength = 1;
        // Both must hold: the call itself went through and the method set its success byte.
        // Otherwise the interface field is not read.
        if (NrpCallMethod(query, address, sizeof request, request, &foundLength, &found, context, 0, 0) != 0 ||
            found == 0)
            return nullptr;
        // No reference is recorded on this path: the holder stays null and the caller has nothing
        // to release for it.
        return reinterpret_cast<void*>(uintptr_t(NrpGetU64(request, 4)));
    }
    // QueryInterface hands out a reference that someone must give back, so this way is closed to
    // callers that offer no holder. Properties do not use it either and get null.
    if ((entry->flags & NRP_ENTRY_PROPERTY) != 0 || holder == nullptr)
        return nullptr;
    HcGuid iid{};
    if ((NrpTypeFlags(cast) & NRP_TYPEF_TYPEGUID) != 0)
        std::memcpy(&iid, NrpTypeGuid(cast), sizeof iid);
    void* itf = nullptr;
    // On success the new reference belongs to the caller through the holder, to be released only
    // after the method has run on the returned interface. A failure code or a null interface
    // leaves the holder null.
    if (static_cast<IHcUnknown*>(address)->QueryInterface(iid, &itf) < 0 || itf == nullptr)
        return nullptr;
    *holder = static_cast<IHcUnknown*>(itf);
    return itf;
}
