// The JSON symbol service: a request document is read event by event and written out again as the
// answer, with the service's results put in where the request asks for them.
#include <cstring>

#include "NrpError.h"
#include "NrpJsonHandler.h"
#include "NrpJsonTypes.h"
#include "NrpTime.h"

namespace
{
// Keys compare with the letters A to Z folded.
bool IsKey(const char* key, size_t length, const char* name)
{
    // The length is settled first, so the loop can index both texts with the same i and the key
    // needs no terminating zero.
    if (length != std::strlen(name))
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        if (NrpFoldName(uint8_t(key[i])) != NrpFoldName(uint8_t(name[i])))
            return false;
    }
    return true;
}
}  // namespace

CNrpJsonRequestHandler::CNrpJsonRequestHandler(CNrpWatchServerR0& server, bool inSitu)
    : m_server(server), m_buffer(NrpJsonAllocator(), NRP_JSON_TEXT_CAPACITY), m_writer(m_buffer), m_nRequestLevel(1),
      m_nLockCount(0), m_bValueLock(0), m_text{}, m_nState(JsonEcho), m_request{}, m_bInSitu(inSitu), m_nFailure(0)
{
    // MemberKey uses -1 for a place that is no single bit; 0 is a real bit number there, so it
    // can't serve as the mark.
    m_request.bit = -1;
}

// A parse can stop between a TakeLock and its release. The server is locked once however high the
// count is, so one Unlock settles it, and the call and setter still held by the request are given
// back.
CNrpJsonRequestHandler::~CNrpJsonRequestHandler()
{
    if (m_nLockCount != 0)
    {
        m_nLockCount = 0;
        m_server.Unlock();
    }
    ReleaseCall(m_request.call);
    ReleaseCall(m_request.setter);
}

// ---- Lock, keys, request fields ----------------------------------------------------------------

void CNrpJsonRequestHandler::TakeLock()
{
    // Only the step from 0 to 1 locks the server. Two takes followed by two releases run 0, 1, 2,
    // 1, 0, with one Lock at the start and one Unlock at the end.
    if (m_nLockCount++ == 0)
        m_server.Lock();
}

void CNrpJsonRequestHandler::ReleaseLock()
{
    // A release without a take is ignored, which keeps the count from passing below 0.
    if (m_nLockCount > 0 && --m_nLockCount == 0)
        m_server.Unlock();
}

void CNrpJsonRequestHandler::ReleaseValueLock()
{
    // The flag records that a "value" key took one count. It makes this call harmless when there
    // was no such key, and limits it to one release when there was.
    if (m_bValueLock != 0)
    {
        m_bValueLock = 0;
        ReleaseLock();
    }
}

void CNrpJsonRequestHandler::CloseDanglingKey()
{
    // A key whose value was never written would leave the answer malformed, so it is closed with
    // null before the next key or the closing brace.
    if (m_writer.KeyWaiting())
        m_writer.Null();
}

bool CNrpJsonRequestHandler::WriteKey(const char* text, size_t length)
{
    CloseDanglingKey();
    return m_writer.Key(text, length);
}

void CNrpJsonRequestHandler::ClearRequest()
{
    // The call and the setter must be released before the assignment below, which overwrites the
    // pointers to them.
    ReleaseCall(m_request.call);
    ReleaseCall(m_request.setter);
    m_request = Request{};
    m_request.bit = -1;
}

// ---- Scalars ---------------------------------------------------------------------------------

template <typename Echo, typename Store>
bool CNrpJsonRequestHandler::Scalar(Echo echo, Store store)
{
    // One value has three possible fates: it is copied to the answer, dropped, or stored at the
    // current place. The last decision belongs to store(), whose false stops the reader.
    if (Echoing())
        return echo();
    if (!StoringValues())
        return true;  // a value the answer replaces
    return store();
}

bool CNrpJsonRequestHandler::RefusedReadOnly()
{
    // Parse() returns this code in place of the general one; the false below is what ends the
    // reading.
    m_nFailure = NRPERR_ACCESS_DENIED;
    return false;
}

// A store past its place ends the request; any other store advances the place.
bool CNrpJsonRequestHandler::StoreResult(NrpJsonStore store)
{
    if (store == NrpJsonStore::OutOfPlace)
        return false;
    m_cursors.Advance(m_cursors.Current());
    return true;
}

bool CNrpJsonRequestHandler::StoreNumber(int64_t value)
{
    // In the JsonParameters state the place lies in a call's argument, not in the symbol, so the
    // symbol's read-only mark doesn't count there.
    NrpJsonCursor& cursor = m_cursors.Current();
    const bool intoSymbol = m_nState != JsonParameters;
    if (cursor.data != nullptr)
    {
        if (intoSymbol && m_request.readOnly)
            return RefusedReadOnly();
        return StoreResult(NrpJsonStoreInteger(cursor, value));
    }
    // A property without a place of its own takes the number through its setter.
    if (!intoSymbol || !AtRequestLevel() || m_request.setter == nullptr || m_request.data == nullptr)
        return true;
    if (m_request.readOnly)
        return RefusedReadOnly();
    // The setter's first argument receives the number. With no such argument the value is passed
    // over and the request goes on.
    NrpCallArgs& args = m_request.setter->args;
    if (args.paramCount == 0 || args.records[0].input == nullptr)
        return true;
    // The source is an 8-byte integer, so no more than 8 bytes may be copied. On a little-endian
    // machine a 2-byte argument given 258 receives the bytes 02 01.
    const uint32_t bytes = args.records[0].size < 8 ? args.records[0].size : 8;
    std::memcpy(args.records[0].input, &value, bytes);
    uint32_t result = 0;
    CallOnObject(*m_request.setter, result);
    return true;
}

bool CNrpJsonRequestHandler::Null()
{
    return Scalar([&] { return m_writer.Null(); },
                  [&] {
                      // Null stores nothing but still moves the place on. In [1,null,3] the second
                      // element keeps its old value and 3 goes to the third.
                      m_cursors.Advance(m_cursors.Current());
                      return true;
                  });
}

bool CNrpJsonRequestHandler::Bool(bool value)
{
    return Scalar([&] { return m_writer.Bool(value); }, [&] { return StoreNumber(value ? 1 : 0); });
}

bool CNrpJsonRequestHandler::Int(int value)
{
    return Scalar([&] { return m_writer.Int(value); }, [&] { return StoreNumber(value); });
}

bool CNrpJsonRequestHandler::Uint(unsigned value)
{
    // Widening to 64 bits keeps 4294967295 positive; a cast to a signed 32-bit integer would turn
    // it into -1.
    return Scalar([&] { return m_writer.Uint(value); }, [&] { return StoreNumber(int64_t{value}); });
}

bool CNrpJsonRequestHandler::Int64(int64_t value)
{
    return Scalar([&] { return m_writer.Int64(value); }, [&] { return StoreNumber(value); });
}

bool CNrpJsonRequestHandler::Uint64(uint64_t value)
{
    return Scalar([&] { return m_writer.Uint64(value); },
                  [&] {
                      // Values above the int64_t range arrive here too, so they can't go through
                      // StoreNumber and have a store of their own. The read-only check is
                      // therefore repeated.
                      NrpJsonCursor& cursor = m_cursors.Current();
                      if (cursor.data != nullptr && m_nState != JsonParameters && m_request.readOnly)
                          return RefusedReadOnly();
                      return StoreResult(NrpJsonStoreUint64(cursor, value));
                  });
}

bool CNrpJsonRequestHandler::Double(double value)
{
    return Scalar([&] { return m_writer.Double(value); },
                  [&] {
                      NrpJsonCursor& cursor = m_cursors.Current();
                      if (cursor.data != nullptr && m_nState != JsonParameters && m_request.readOnly)
                          return RefusedReadOnly();
                      return StoreResult(NrpJsonStoreDouble(cursor, value));
                  });
}

bool CNrpJsonRequestHandler::String(const char* text, rapidjson::SizeType length, bool)
{
    // The path is written to the answer before PathStep gets it, because PathStep takes a writable
    // pointer to the same text.
    if (m_nState == JsonSymbolPath && AtRequestLevel())
        return m_writer.String(text, length) && PathStep(const_cast<char*>(text), length);
    if (m_nState == JsonTypeName && AtRequestLevel())
    {
        // An unknown type name is answered with null and doesn't end the request.
        if (const NrpDataTypeEntry* type = m_server.NrpFindDataType(text, nullptr))
            WriteDataTypeJson(m_writer, type);
        else
            m_writer.Null();
        return true;
    }
    return Scalar([&] { return m_writer.String(text, length); },
                  [&] {
                      NrpJsonCursor& cursor = m_cursors.Current();
                      if (cursor.data != nullptr && m_nState != JsonParameters && m_request.readOnly)
                          return RefusedReadOnly();
                      return StoreResult(NrpJsonStoreString(cursor, text, length));
                  });
}

// ---- Containers ------------------------------------------------------------------------------

bool CNrpJsonRequestHandler::StartObject()
{
    // Only a string names a symbol or a type.
    if ((m_nState == JsonSymbolPath || m_nState == JsonTypeName) && AtRequestLevel())
        return false;
    // The cursor level is pushed below whether or not the brace is echoed, so the depth follows
    // the request's nesting and EndObject can pop unconditionally.
    if (Echoing() && !m_writer.StartObject())
        return false;
    return m_cursors.Push();
}

bool CNrpJsonRequestHandler::EndObject(rapidjson::SizeType)
{
    if (AtRequestLevel())
    {
        // The order matters: the lock of a "value" key ends first, then a symbol that no later key
        // has answered gets its answer inside the still open object, and only then is the request
        // cleared for the next object of a list.
        ReleaseValueLock();
        if (m_nState == JsonResolved && !WriteJsonAnswer())
            return false;
        m_nState = JsonEcho;
        ClearRequest();
    }
    else if (int64_t{m_cursors.Depth()} == int64_t{m_nRequestLevel} + 1 && m_nState == JsonParameters)
    {
        // This is the closing brace of the parameter object, one level below the request. Going
        // back to JsonResolved lets the next request key or the end of the request write the
        // answer.
        m_nState = JsonResolved;
    }
    if (Echoing())
    {
        CloseDanglingKey();
        if (!m_writer.EndObject())
            return false;
    }
    return m_cursors.Pop();
}

bool CNrpJsonRequestHandler::StartArray()
{
    if ((m_nState == JsonSymbolPath || m_nState == JsonTypeName) && AtRequestLevel())
        return false;
    // An outermost array is a list of requests, so its objects lie one level deeper: the array is
    // depth 1 and each request object is depth 2. EndArray takes the step back at the same depth.
    if (m_cursors.Depth() == 0)
        ++m_nRequestLevel;
    if (Echoing() && !m_writer.StartArray())
        return false;
    // The depth before the push is the index of the enclosing cursor after it. If that cursor has
    // a type and a place, the new level is set up to receive its elements.
    const uint32_t enclosing = m_cursors.Depth();
    if (!m_cursors.Push())
        return false;
    const NrpJsonCursor& outer = m_cursors.At(enclosing);
    if (StoringValues() && outer.type != nullptr && outer.data != nullptr)
        return NrpJsonArrayLevel(m_server, outer, m_cursors.Current(), false);
    // An array is a list of request objects or the value of a variable of array type.
    return m_cursors.Depth() == 1;
}

bool CNrpJsonRequestHandler::EndArray(rapidjson::SizeType)
{
    if (m_cursors.Depth() == 1)
        --m_nRequestLevel;
    if (Echoing() && !m_writer.EndArray())
        return false;
    return m_cursors.Pop();
}

// ---- Keys ------------------------------------------------------------------------------------

bool CNrpJsonRequestHandler::Key(const char* text, rapidjson::SizeType length, bool)
{
    const uint32_t depth = m_cursors.Depth();
    if (depth == 0)
        return false;
    // Member keys are taken first and are not echoed. In {"symbol":"a","value":{"x":5}} the key
    // "x" comes at depth 2: the cursor at 1 holds the place of a, and the cursor at 2 receives the
    // place of x.
    if (StoringValues() && depth >= 2)
    {
        const NrpJsonCursor& enclosing = m_cursors.At(depth - 1);
        if (enclosing.type != nullptr && enclosing.data != nullptr)
            return MemberKey(text, length);
    }
    // RequestKey is told whether the key is already in the answer, as writing it twice would give
    // a duplicate member.
    bool echoed = false;
    if (Echoing())
    {
        if (!WriteKey(text, length))
            return false;
        echoed = true;
    }
    if (AtRequestLevel())
        return RequestKey(text, length, echoed);
    if (int64_t{depth} == int64_t{m_nRequestLevel} + 1 && m_nState == JsonParameters && m_request.call != nullptr)
        return ParameterKey(text, length);
    return true;
}

bool CNrpJsonRequestHandler::RequestKey(const char* key, size_t length, bool echoed)
{
    // A further key at this level ends the value before it, and with it the lock that the "value"
    // key took.
    ReleaseValueLock();
    // Before a symbol has been given, "datatype" names a type to look up. Later in the request the
    // same key falls through to the code below and asks for the type of the symbol.
    if (IsKey(key, length, "datatype") && m_nState == JsonEcho)
    {
        m_nState = JsonTypeName;
        return true;
    }
    // The list is written at once. JsonAnswered then marks the key as done, so the value given in
    // the request doesn't take its place.
    if (IsKey(key, length, "symbols") && m_nState == JsonEcho)
    {
        WriteSymbolList();
        m_nState = JsonAnswered;
        return true;
    }
    if (IsKey(key, length, "symbol"))
    {
        // A symbol again: the one before stays unanswered, and the path still gets its key.
        if (!echoed && !WriteKey(key, length))
            return false;
        // The call, the setter and the cursor of the former symbol must go before the new path is
        // resolved, or a later key could use the former type and place.
        ClearRequest();
        m_cursors.Current() = NrpJsonCursor{};
        m_nState = JsonSymbolPath;
        return true;
    }
    if (IsKey(key, length, "parameter"))
    {
        m_nState = JsonParameters;
        return true;
    }
    if (IsKey(key, length, "value"))
    {
        // The lock is held from here to the next request key or the closing brace, so the members
        // of a structured value are stored under one lock. The early return keeps the answer
        // pending until after the store.
        TakeLock();
        m_bValueLock = 1;
        return true;
    }
    // The pending answer has to be complete before another key is written, because the two are
    // neighbouring members of the same object.
    if (m_nState == JsonResolved && !WriteJsonAnswer())
        return false;
    if (!echoed && !WriteKey(key, length))
        return false;
    if (IsKey(key, length, "datatype"))
    {
        const NrpDataTypeEntry* type = m_cursors.Current().type;
        // A request whose symbol has no type gets null here.
        if (type != nullptr)
            m_writer.String(NrpTypeName(type), NrpTypeNameLength(type));
        else
            m_writer.Null();
        m_nState = JsonAnswered;
    }
    else if (IsKey(key, length, "info"))
    {
        WriteInfo();
        m_nState = JsonAnswered;
    }
    else if (IsKey(key, length, "timestamp"))
    {
        WriteTimestamp();
        m_nState = JsonAnswered;
    }
    else
    {
        m_nState = JsonOtherKey;
    }
    return true;
}

// Finds the method's parameter by name and points the current cursor at its input buffer, so the
// value that follows is stored as an argument. Unlike the request keys, parameter names compare
// with exact letters. A parameter without a known type or an input buffer ends the request.
bool CNrpJsonRequestHandler::ParameterKey(const char* key, size_t length)
{
    NrpCallArgs& args = m_request.call->args;
    for (uint16_t j = 0; j < args.paramCount; ++j)
    {
        const NrpParameterEntry* parameter = NrpMethodParameter(args.method, j);
        if (parameter == nullptr)
            return false;
        const uint16_t nameLength = NrpGetU16(parameter, NrpParamField::NameLength);
        if (nameLength != length || std::memcmp(NrpParamName(parameter), key, length) != 0)
            continue;
        NrpArgRecord& record = args.records[j];
        record.isInput = 0;
        NrpJsonCursor& cursor = m_cursors.Current();
        cursor = NrpJsonCursor{};
        // The parameter's type name follows its name and the terminating zero, hence the step of
        // nameLength + 1.
        cursor.type = m_server.NrpFindDataType(NrpParamName(parameter) + nameLength + 1, nullptr);
        cursor.data = record.input;
        cursor.size = record.size;
        cursor.bit = -1;
        cursor.end = record.input != nullptr ? record.input + record.size : nullptr;
        return cursor.type != nullptr && cursor.data != nullptr;
    }
    // An unknown name such as speed adds "error":{"speed":"unknown"} to the answer. Reading goes
    // on, but the state is no longer JsonParameters, so the closing brace doesn't lead to
    // JsonResolved and WriteJsonAnswer.
    WriteError(key, length, "unknown");
    m_nState = JsonAnswered;
    return true;
}

// A key inside a structured value names a member (or a member path) of the enclosing place's
// type; the place it names lies inside the enclosing one.
bool CNrpJsonRequestHandler::MemberKey(const char* key, size_t length)
{
    const NrpJsonCursor& enclosing = m_cursors.At(m_cursors.Depth() - 1);
    char* path = m_text;
    char* heap = nullptr;
    char* quote = nullptr;
    char saved = 0;
    // The lookup wants the key as a member path with a leading dot, so x becomes ".x". In place,
    // the quote's byte is lent for the dot and no copy is needed; RapidJSON has already ended the
    // key with a zero.
    if (m_bInSitu)
    {
        // The key's opening quote lies just before it in the request.
        quote = const_cast<char*>(key) - 1;
        saved = *quote;
        *quote = '.';
        path = quote;
    }
    else
    {
        // The two extra bytes are the dot and the terminating zero. Keys too long for m_text use a
        // heap block for the time of the lookup.
        if (length + 2 > sizeof m_text)
        {
            heap = static_cast<char*>(HcMemAllocate(uint64_t{length} + 2, nullptr, 0));
            if (heap == nullptr)
                return false;
            path = heap;
        }
        path[0] = '.';
        std::memcpy(path + 1, key, length);
        path[length + 1] = 0;
    }
    uint32_t code = 0;
    NrpSymbolData* table = m_server.CurrentTable();
    NrpHandleEntry* entry = table != nullptr ? m_server.NrpParseSymbol(nullptr, path, NrpTypeName(enclosing.type), 0,
                                                                        path, NRP_IG_REFERENCED, 0, &code, table,
                                                                        nullptr, 0xFFFFFFFF)
                                             : nullptr;
    // The borrowed byte is put back and the heap copy freed before the result is looked at, so the
    // early returns below need no cleanup.
    if (quote != nullptr)
        *quote = saved;
    if (heap != nullptr)
        HcMemFree(heap);
    if (entry == nullptr)
        return false;
    // A plain member or element only: no chain, call or property, nothing of open length.
    const bool plain = entry->next == nullptr && entry->method == nullptr && entry->lengthEntry == nullptr &&
                       entry->memberOffset == 0 && NrpEntryOpenDims(entry) == 0 &&
                       (entry->flags & (NRP_ENTRY_CALLS | NRP_ENTRY_PROPERTY | NRP_ENTRY_NOTIFYMETHODS)) == 0;
    // Bit entries count their offset in bits: 19 becomes byte 2, bit 3, with a size of one byte.
    const bool bit = (entry->flags & NRP_ENTRY_BITADDRESS) != 0;
    const uint64_t offset = bit ? entry->offset / 8 : entry->offset;
    const uint64_t size = bit ? 1 : entry->size;
    const int16_t bitNumber = bit ? int16_t(entry->offset % 8) : int16_t(-1);
    uint32_t dataType = 0;
    const NrpDataTypeEntry* type = AliasStep(entry->type, dataType);
    // The handle goes back on the refused paths too. What is needed from the entry has been copied
    // by now, and the entry must not be used after this line.
    m_server.NrpReleaseHandle(entry->handle, table);
    // The member must lie within the enclosing place, and that place within its buffer. A 4-byte
    // member at offset 6 of an 8-byte place is refused, as 10 > 8. The pointer order is tested
    // first because a negative difference would become a huge unsigned number.
    if (!plain || offset + size > enclosing.size || enclosing.end < enclosing.data ||
        uint64_t(enclosing.end - enclosing.data) < enclosing.size)
        return false;
    NrpJsonCursor& cursor = m_cursors.Current();
    cursor = NrpJsonCursor{};
    cursor.type = type;
    cursor.data = enclosing.data + offset;
    cursor.size = uint32_t(size);
    cursor.bit = bitNumber;
    // The new place ends with the member itself, so a nested value is bounded by its member and
    // not by the whole variable.
    cursor.end = cursor.data + size;
    return true;
}

// ---- Answers of the request keys ----------------------------------------------------------------

void CNrpJsonRequestHandler::WriteSymbolList()
{
    // The array is written even when there is no symbol table; the answer is then an empty list.
    m_writer.StartArray();
    if (NrpSymbolData* table = m_server.CurrentTable())
    {
        for (uint32_t i = 0; i < table->symbolCount; ++i)
        {
            const NrpSymbolEntry* symbol = table->symbolIndex[i].symbol;
            m_writer.StartObject();
            m_writer.Key("symbol");
            m_writer.String(NrpSymName(symbol), NrpSymNameLength(symbol));
            m_writer.Key("datatype");
            m_writer.String(NrpSymTypeName(symbol), NrpSymTypeLength(symbol));
            m_writer.EndObject();
        }
    }
    m_writer.EndArray();
}

void CNrpJsonRequestHandler::WriteTimestamp()
{
    // A time of 0 or one that can't be put into text is answered with null. m_text serves as
    // scratch space here.
    const uint64_t time = m_server.NrpGetJsonTime();
    if (time != 0 && FileTimeToIsoText(int64_t(time), m_text, sizeof m_text))
        m_writer.String(m_text);
    else
        m_writer.Null();
}

void CNrpJsonRequestHandler::WriteError(const char* key, size_t length, const char* text)
{
    WriteKey("error");
    m_writer.StartObject();
    m_writer.Key(key, length);
    m_writer.String(text);
    m_writer.EndObject();
}

// ---- The service ---------------------------------------------------------------------------------

namespace
{
// A parse by the handler: 0, or the result of a failed one.
template <unsigned Flags, typename Stream>
uint32_t Parse(CNrpJsonRequestHandler& handler, Stream& stream)
{
    NrpJsonReader reader(NrpJsonAllocator());
    // A code set by the handler, such as the refusal of a read-only symbol, goes before the
    // general one. Syntax errors and other stops by the handler share NRPERR_GENERIC.
    if (!reader.Parse<Flags>(stream, handler))
        return handler.Failure() != 0 ? handler.Failure() : uint32_t(NRPERR_GENERIC);
    // A failed request sends nothing of its answer.
    return handler.AnswerComplete() ? 0u : uint32_t(NRPERR_GENERIC);
}
}  // namespace

uint32_t CNrpWatchServerR0::JsonRequest(const OvmAddr* requester, uint32_t invokeId, uint32_t, uint32_t,
                                        uint32_t readLength, uint32_t writeLength, const void* data)
{
    if (writeLength == 0 || data == nullptr)
        return NRPERR_SIZE;
    // The request is parsed in place: strings are unescaped inside the message.
    auto* text = static_cast<char*>(const_cast<void*>(data));
    // The reader finds the end of the request by its zero, so the message must carry one as its
    // last byte. The size test above keeps this index from falling below 0.
    if (text[writeLength - 1] != 0)
        return NRPERR_INVALID_DATA;
    if (NrpJsonIsBlank(text))
        return NRPERR_GENERIC;
    return NrpJsonBoundary([&]() -> uint32_t {
        CNrpJsonRequestHandler handler(*this, true);
        rapidjson::InsituStringStream stream(text);
        if (uint32_t result = Parse<NRP_JSON_PARSE_INSITU>(handler, stream))
            return result;
        NrpJsonBuffer& answer = handler.Answer();
        // The terminating zero is sent as well and counts: with a readLength of 100 an answer of
        // 99 characters fits and one of 100 doesn't.
        const uint64_t length = uint64_t{answer.GetSize()} + 1;
        if (length > readLength)
            return NRPERR_SIZE;
        // Answered: whatever the send gives, a failed one has sent its own short answer.
        ReadWriteResponse(requester, invokeId, 0, uint32_t(length), answer.GetString());
        return 0;
    });
}

// The request text is constant here, so strings are copied while parsing instead of being
// unescaped in place. With a null buffer the request is still carried out, including its stores,
// and the caller gets just the length.
uint32_t CNrpWatchServerR0::JsonRequestToBuffer(const char* request, uint32_t* length, char* buffer)
{
    if (request == nullptr || length == nullptr)
        return uint32_t(E_POINTER);
    if (NrpJsonIsBlank(request))
        return NRPERR_GENERIC;
    return NrpJsonBoundary([&]() -> uint32_t {
        CNrpJsonRequestHandler handler(*this, false);
        rapidjson::StringStream stream(request);
        if (uint32_t result = Parse<NRP_JSON_PARSE_COPY>(handler, stream))
            return result;
        NrpJsonBuffer& answer = handler.Answer();
        const uint64_t n = answer.GetSize();
        if (n > UINT32_MAX)
            return NRPERR_NO_MEMORY;
        if (buffer != nullptr)
        {
            // When the buffer is too small, nothing is copied and *length keeps the caller's
            // value.
            if (*length < n)
                return NRPERR_SIZE;
            std::memcpy(buffer, answer.GetString(), n);
            // The zero is added only if there is room, and the returned length never counts it: 10
            // characters fit a buffer of 10 without a zero, while a buffer of 11 gets one.
            if (*length > n)
                buffer[n] = 0;
        }
        *length = uint32_t(n);
        return 0;
    });
}
