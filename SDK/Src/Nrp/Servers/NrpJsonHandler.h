// The two event handlers of the JSON services and what they share: the stack of places that the
// values of a document go to (cursors), the conversion of JSON scalars into the bytes of a place,
// and the reading of a place's bytes as JSON. The request handler answers the JSON symbol service,
// the value handler converts a text into a caller's value.
#pragma once

#include <cstdint>
#include <cstring>

#include "NrpJson.h"
#include "NrpMethodCall.h"
#include "NrpWatchServer.h"

// One place of a document's values. A cursor without a data address takes no stores. Every store
// stays inside [data, end): the end is that of the value the place belongs to.
struct NrpJsonCursor
{
    const NrpDataTypeEntry* type;
    const NrpDataTypeIndexEntry* index;  // the value handler's: the type's index entry
    uint8_t* data;
    uint32_t size;
    uint16_t dim;
    int16_t bit;  // -1 bytes; 0..7 the one bit of the byte at data; NRP_JSON_DROP takes and drops
    uint8_t* end;
};

constexpr int16_t NRP_JSON_DROP = -2;

// The cursors of one document: `Inline` items inside, grown threefold when a push reaches the
// capacity. Items are zero when made and when the array grows.
template <uint32_t Inline>
class CNrpJsonCursors
{
public:
    CNrpJsonCursors() : m_items(m_inline) { std::memset(static_cast<void*>(m_inline), 0, sizeof m_inline); }
    ~CNrpJsonCursors()
    {
        if (m_items != m_inline)
            HcMemFree(m_items);
    }
    CNrpJsonCursors(const CNrpJsonCursors&) = delete;
    CNrpJsonCursors& operator=(const CNrpJsonCursors&) = delete;

    uint32_t Depth() const { return m_nDepth; }
    uint32_t Capacity() const { return m_nCapacity; }
    NrpJsonCursor& At(uint32_t depth) { return m_items[depth]; }
    NrpJsonCursor& Current() { return m_items[m_nDepth]; }
    // False without memory; the depth stays.
    bool Push()
    {
        if (m_nDepth + 1 >= m_nCapacity)
        {
            const uint64_t capacity = uint64_t{m_nCapacity} * 3;
            if (capacity > UINT32_MAX / sizeof(NrpJsonCursor))
                return false;
            auto* items = static_cast<NrpJsonCursor*>(HcMemAllocate(capacity * sizeof(NrpJsonCursor), nullptr, 0));
            if (items == nullptr)
                return false;
            std::memset(static_cast<void*>(items), 0, capacity * sizeof(NrpJsonCursor));
            std::memcpy(static_cast<void*>(items), m_items, uint64_t{m_nDepth + 1} * sizeof(NrpJsonCursor));
            if (m_items != m_inline)
                HcMemFree(m_items);
            m_items = items;
            m_nCapacity = uint32_t(capacity);
        }
        ++m_nDepth;
        return true;
    }
    // Clears the current cursor and advances the enclosing one by its size (a container counts
    // as one value). False at depth 0.
    bool Pop()
    {
        if (m_nDepth == 0)
            return false;
        m_items[m_nDepth] = NrpJsonCursor{};
        --m_nDepth;
        Advance(m_items[m_nDepth]);
        return true;
    }
    static void Advance(NrpJsonCursor& cursor)
    {
        if (cursor.data != nullptr)
            cursor.data += cursor.size;
    }

private:
    uint32_t m_nDepth = 0;
    uint32_t m_nCapacity = Inline;
    NrpJsonCursor m_inline[Inline];
    NrpJsonCursor* m_items;
};

// ---- Stores ----------------------------------------------------------------------------------

enum class NrpJsonStore
{
    Stored,
    Dropped,         // taken without a change (a text too long for its STRING, base64 of another length)
    NotConvertible,  // the place's type takes no such value
    OutOfPlace,      // the value would reach past its place
};

// Bytes that a store by the type's data type id writes; 0 for an id that takes no number.
uint32_t NrpJsonStoreWidth(uint32_t dataType);
// Integers (and true, false) by the place's id: the low bytes, a float or a double. A bit place
// changes only its bit.
NrpJsonStore NrpJsonStoreInteger(NrpJsonCursor& cursor, int64_t value);
NrpJsonStore NrpJsonStoreUint64(NrpJsonCursor& cursor, uint64_t value);
NrpJsonStore NrpJsonStoreDouble(NrpJsonCursor& cursor, double value);
// A STRING, a date-time text by the type's GUID, or base64 of exactly the place's size.
NrpJsonStore NrpJsonStoreString(NrpJsonCursor& cursor, const char* text, uint32_t length);
// A JSON array inside a value: the pushed cursor walks the enclosing one's next dimension.
bool NrpJsonArrayLevel(CNrpWatchServerR0& server, const NrpJsonCursor& enclosing, NrpJsonCursor& level,
                       bool withIndex);

// ---- The request handler ---------------------------------------------------------------------

// An NrpCallArgs with the block its records point into.
struct NrpJsonCall
{
    NrpCallArgs args;
    uint8_t* block;
};

class CNrpJsonRequestHandler
{
public:
    enum State : uint32_t
    {
        JsonEcho = 0,
        JsonSymbolPath = 1,
        JsonResolved = 2,
        JsonParameters = 3,
        JsonTypeName = 4,
        JsonAnswered = 5,
        JsonOtherKey = 6,
    };

    CNrpJsonRequestHandler(CNrpWatchServerR0& server, bool inSitu);
    ~CNrpJsonRequestHandler();
    CNrpJsonRequestHandler(const CNrpJsonRequestHandler&) = delete;
    CNrpJsonRequestHandler& operator=(const CNrpJsonRequestHandler&) = delete;

    // The reader's events.
    bool Null();
    bool Bool(bool value);
    bool Int(int value);
    bool Uint(unsigned value);
    bool Int64(int64_t value);
    bool Uint64(uint64_t value);
    bool Double(double value);
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* text, rapidjson::SizeType length, bool copy);
    bool StartObject();
    bool Key(const char* text, rapidjson::SizeType length, bool copy);
    bool EndObject(rapidjson::SizeType count);
    bool StartArray();
    bool EndArray(rapidjson::SizeType count);

    // A result an event answered false with (0x723), or 0.
    uint32_t Failure() const { return m_nFailure; }
    bool AnswerComplete() const { return m_writer.IsComplete(); }
    NrpJsonBuffer& Answer() { return m_buffer; }
    uint32_t CursorCapacity() const { return m_cursors.Capacity(); }

    // Reading: a value as JSON; false when a part of it failed (written as null).
    bool WriteJsonValue(uint32_t dataType, const NrpDataTypeEntry* type, uint32_t size, const uint8_t* data,
                        uint32_t depth = 0);

private:
    // What one request object resolved to.
    struct Request
    {
        uint32_t dataType;
        uint32_t size;
        const NrpSymbolEntry* symbol;  // reached by a static handle
        const NrpDataTypeEntry* type;
        NrpJsonCall* call;    // a method or a property getter
        NrpJsonCall* setter;  // a property setter
        int32_t bit;
        uint8_t* data;
        // Beside the fields of the service: a read-only symbol, a call that is a method, and what
        // the object of a call needs (the pointer stored at the address, an interface cast).
        bool readOnly;
        bool method;
        NrpHandleEntry callEntry;
    };

    bool Echoing() const { return m_nState == JsonEcho || m_nState == JsonSymbolPath || m_nState == JsonOtherKey; }
    bool Storing() const { return m_nState >= JsonResolved && m_nState <= JsonAnswered; }
    // Values go to places only inside "value" and "parameter".
    bool StoringValues() const { return Storing() && (m_bValueLock != 0 || m_nState == JsonParameters); }
    bool AtRequestLevel() const { return int64_t{m_cursors.Depth()} == m_nRequestLevel; }

    void TakeLock();
    void ReleaseLock();
    void ReleaseValueLock();
    // A key at an even place; a key left without its value first gets null.
    bool WriteKey(const char* text, size_t length);
    bool WriteKey(const char* text) { return WriteKey(text, std::strlen(text)); }
    void CloseDanglingKey();
    void ClearRequest();
    void ReleaseCall(NrpJsonCall*& call);

    // A scalar at the current cursor: echoed, stored or dropped.
    template <typename Echo, typename Store>
    bool Scalar(Echo echo, Store store);
    bool StoreNumber(int64_t value);
    bool StoreResult(NrpJsonStore store);
    bool RefusedReadOnly();

    bool RequestKey(const char* key, size_t length, bool echoed);
    bool ParameterKey(const char* key, size_t length);
    bool MemberKey(const char* key, size_t length);
    void WriteSymbolList();
    void WriteTimestamp();

    // Answers (the symbol resolution and what a request object answers).
    bool PathStep(char* path, uint32_t length);
    uint8_t* ResolveJsonSymbol(char* path, uint32_t length, const NrpMethodEntry*& method,
                               const NrpMethodEntry*& setter);
    bool PrepareCall(const NrpMethodEntry* method, NrpJsonCall*& call);
    // One step of an alias: a type without sub-items and dimensions that names a known type
    // stands for it (and its id).
    const NrpDataTypeEntry* AliasStep(const NrpDataTypeEntry* type, uint32_t& dataType);
    bool WriteJsonAnswer();
    void WriteInfo();
    void WriteError(const char* key, size_t length, const char* text);
    // Calls a prepared method on the request's object under the lock; false when there is no
    // function to call. `result` is the call's.
    bool CallOnObject(NrpJsonCall& call, uint32_t& result);

    bool WriteJsonArray(uint32_t dataType, const NrpDataTypeEntry* element, const NrpDataTypeEntry* type,
                        uint32_t size, const uint8_t* data, uint16_t dim, uint32_t depth);
    bool WriteProperty(const NrpDataTypeEntry* owner, const NrpDataTypeEntry* item, const uint8_t* data,
                       uint32_t depth);

    CNrpWatchServerR0& m_server;
    NrpJsonBuffer m_buffer;
    CNrpJsonTextWriter m_writer;
    int32_t m_nRequestLevel;
    int32_t m_nLockCount;
    uint8_t m_bValueLock;
    char m_text[NRP_JSON_SMALL_TEXT];
    CNrpJsonCursors<10> m_cursors;
    uint32_t m_nState;
    Request m_request;
    bool m_bInSitu;
    uint32_t m_nFailure;
};
