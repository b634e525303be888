// What a request object of the JSON symbol service resolves to (a variable, a method, a property
// with its getter and setter) and what it answers: "value", "enum", "parameter", "error", "info".
#include <cstring>
#include <new>

#include "NrpError.h"
#include "NrpJsonHandler.h"
#include "NrpJsonTypes.h"

namespace
{
// Gives the handle back however its resolution ends.
class CHandleRelease
{
public:
    // Holds the server by reference, so it must not outlive it. Copying is deleted because a
    // second copy would release the same handle twice.
    CHandleRelease(CNrpWatchServerR0& server, uint32_t handle) : m_server(server), m_handle(handle) {}
    ~CHandleRelease() { m_server.NrpReleaseHandle(m_handle, nullptr); }
    CHandleRelease(const CHandleRelease&) = delete;
    CHandleRelease& operator=(const CHandleRelease&) = delete;

private:
    CNrpWatchServerR0& m_server;
    uint32_t m_handle;
};

// One block for the inputs and the outputs of a call, for the records' 1-based places. The
// output block starts behind the inputs.
uint32_t AllocCallArgumentBlock(NrpJsonCall& call)
{
    // Turns each record's relative place into an address. With 12 input and 8 output bytes the
    // block has 20 bytes: input place 1 becomes block + 0, output place 1 becomes block + 12. A
    // null place means the record has none, which is why places count from 1.
    NrpCallArgs& args = call.args;
    const uint64_t inputs = args.consumed;
    const uint64_t total = inputs + args.reserved;
    if (total == 0)
        return 0;
    // The sum is formed in 64 bits, so a total beyond 32 bits is seen here and refused.
    if (total > UINT32_MAX)
        return NRPERR_NO_MEMORY;
    // The block is stored in the call at once, so ReleaseCall frees it whatever happens later.
    call.block = static_cast<uint8_t*>(HcMemAllocate(total, nullptr, 0));
    if (call.block == nullptr)
        return NRPERR_NO_MEMORY;
    // Outputs that the called function leaves alone are then answered as zeros and not as old
    // memory.
    std::memset(call.block, 0, total);
    args.output = call.block + inputs;
    for (uint32_t i = 0, n = uint32_t{args.paramCount} + args.extraCount; i < n; ++i)
    {
        NrpArgRecord& record = args.records[i];
        if (record.input != nullptr)
            record.input = call.block + (reinterpret_cast<uintptr_t>(record.input) - 1);
        if (record.output != nullptr)
            record.output = call.block + inputs + (reinterpret_cast<uintptr_t>(record.output) - 1);
    }
    return 0;
}
}  // namespace

// Sets dataType on every path, and to 0 when there is no type, so callers may use it without a
// check of their own.
const NrpDataTypeEntry* CNrpJsonRequestHandler::AliasStep(const NrpDataTypeEntry* type, uint32_t& dataType)
{
    if (type == nullptr)
    {
        dataType = 0;
        return nullptr;
    }
    dataType = NrpTypeDataType(type);
    if (NrpTypeSubItemCount(type) != 0 || NrpTypeDims(type) != 0)
        return type;
    // The name is looked up once and not followed further: if A names B and B names C, A resolves
    // to B with B's id.
    const NrpDataTypeEntry* named = m_server.NrpFindDataType(NrpTypeTypeName(type), nullptr);
    if (named == nullptr)
        return type;
    dataType = NrpTypeDataType(named);
    return named;
}

// Takes the pointer by reference and clears it, so a second release does nothing. The block and
// the arguments go first because both are reached through the call's own memory.
void CNrpJsonRequestHandler::ReleaseCall(NrpJsonCall*& call)
{
    if (call == nullptr)
        return;
    NrpFreeCallArgs(call->args);
    if (call->block != nullptr)
        HcMemFree(call->block);
    HcMemFree(call);
    call = nullptr;
}

// Builds the arguments and their block for one method. False means that a step failed; the
// caller's pointer may be set even then.
bool CNrpJsonRequestHandler::PrepareCall(const NrpMethodEntry* method, NrpJsonCall*& call)
{
    void* memory = HcMemAllocate(sizeof(NrpJsonCall), nullptr, 0);
    if (memory == nullptr)
        return false;
    auto* made = new (memory) NrpJsonCall{};
    // Until this succeeds the memory belongs to this method alone, so the failure path frees it
    // directly and leaves the caller's pointer untouched.
    if (!NrpInitCallArgs(made->args, method, nullptr, NrpMethodReturnSize(method)))
    {
        HcMemFree(made);
        return false;
    }
    // Ownership passes to the caller before the last two steps. If one of them fails, the
    // half-prepared call stays in the caller's pointer, where ReleaseCall can free it.
    call = made;
    return NrpUnpackArgPositions(made->args) == 0 && AllocCallArgumentBlock(*made) == 0;
}

// ---- Resolution --------------------------------------------------------------------------------

uint8_t* CNrpJsonRequestHandler::ResolveJsonSymbol(char* path, uint32_t length, const NrpMethodEntry*& method,
                                                   const NrpMethodEntry*& setter)
{
    // Both outputs are cleared first, so a null return never leaves a method or setter from an
    // earlier path. For a call the returned address is that of the object, for a variable that of
    // its data.
    method = nullptr;
    setter = nullptr;
    m_request.bit = -1;
    uint32_t code = 0;
    // The length handed over counts one byte more than the path, so the byte behind the path must
    // belong to the caller's buffer.
    const uint32_t handle =
        m_server.NrpGetHandleByName(path, length + 1, &code, nullptr, nullptr, 0, 0xFFFFFFFF);
    if (handle == 0)
        return nullptr;
    // From here on every return gives the handle back. Above this line there is no handle to
    // release.
    CHandleRelease release(m_server, handle);

    if (NrpIsDynamicHandle(handle))
    {
        NrpHandleEntry* first = m_server.NrpGetDynSymbolArrayEntry(handle, nullptr);
        if (first == nullptr || first->count == 0)
            return nullptr;
        // The first entry is kept apart from the one passed to the resolution: the read-only flag
        // comes from the first entry's symbol, while flags, type and method are read through this
        // pointer afterwards.
        NrpHandleEntry* entry = first;
        void* address = entry->dataAddress;
        uint32_t wanted = entry->size;
        uint32_t size = entry->size;
        if (m_server.NrpResolveHandleData(entry, address, wanted, size) != 0 || address == nullptr)
            return nullptr;
        m_request.size = size;
        m_request.readOnly = first->symbol != nullptr && (NrpSymFlags(first->symbol->symbol) & NRP_SYMF_READONLY) != 0;
        if ((entry->flags & NRP_ENTRY_CALLS) != 0)
        {
            // This may be null for a property without getter; PathStep and WriteJsonAnswer then go
            // by the setter alone.
            method = entry->method;
            const bool property = (entry->flags & NRP_ENTRY_PROPERTY) != 0;
            // The second member is read as a setter only for a property that has neither a length
            // entry nor the notify-methods flag.
            if (property && entry->lengthEntry == nullptr && (entry->flags & NRP_ENTRY_NOTIFYMETHODS) == 0)
                setter = entry->second.setter;
            // A getter does not count as a method, so WriteJsonAnswer refuses a method on a
            // read-only symbol but still runs a getter there.
            m_request.method = method != nullptr && !property;
            // Copied by value because the handle is released on return, while CallOnObject needs
            // the entry's flags and interface type later.
            m_request.callEntry = *entry;
        }
        else
        {
            const NrpDataTypeEntry* type = entry->type;
            uint32_t dataType = type != nullptr ? NrpTypeDataType(type) : 0;
            // The bit is the offset's remainder by 8, so offset 13 gives bit 5. A bit type keeps
            // its own entry and id; other types take the alias step.
            if (type != nullptr && (NrpTypeFlags(type) & NRP_TYPEF_BITVALUES) != 0)
                m_request.bit = int32_t(entry->offset % 8);
            else
                type = AliasStep(type, dataType);
            m_request.type = type;
            m_request.dataType = dataType;
        }
        return static_cast<uint8_t*>(address);
    }

    NrpSymbolIndexEntry* symbol = m_server.StaticHandleSymbol(handle, nullptr);
    if (symbol == nullptr)
        return nullptr;
    const NrpSymbolEntry* s = symbol->symbol;
    // The address of a static symbol is worked out on first use and kept in the index entry, so
    // later requests skip this step.
    if (symbol->address == nullptr)
    {
        uint32_t wanted = NrpSymSize(s);
        symbol->address = m_server.NrpGetDataAddress(NrpSymGroup(s), NrpSymOffset(s), &wanted);
    }
    if (symbol->address == nullptr)
        return nullptr;
    m_request.symbol = s;
    m_request.size = NrpSymSize(s);
    m_request.dataType = NrpSymDataType(s);
    // An unknown type name leaves the type null. The data type id comes from the symbol itself, so
    // it is there even then.
    m_request.type = m_server.NrpFindDataType(NrpSymTypeName(s), nullptr);
    m_request.readOnly = (NrpSymFlags(s) & NRP_SYMF_READONLY) != 0;
    if ((NrpSymFlags(s) & NRP_SYMF_BITVALUE) != 0)
        m_request.bit = int32_t(NrpSymOffset(s) % 8);
    return static_cast<uint8_t*>(symbol->address);
}

// An unknown symbol is an answer and not a failure: the error is written and the result is true.
// False comes only from a call that could not be prepared.
bool CNrpJsonRequestHandler::PathStep(char* path, uint32_t length)
{
    const NrpMethodEntry* method = nullptr;
    const NrpMethodEntry* setter = nullptr;
    uint8_t* data = ResolveJsonSymbol(path, length, method, setter);
    if (data == nullptr)
    {
        ClearRequest();
        WriteError(path, length, "unknown");
        m_nState = JsonAnswered;
        return true;
    }
    // The address also serves as the sign that the path resolved; WriteJsonAnswer writes nothing
    // while it is null.
    m_request.data = data;
    if (method != nullptr || setter != nullptr)
    {
        // The call items work on the object at the address; a property without getter leaves
        // the request's place without an address.
        if (method != nullptr && !PrepareCall(method, m_request.call))
            return false;
        if (setter != nullptr && !PrepareCall(setter, m_request.setter))
            return false;
    }
    else
    {
        // The cursor is rebuilt to cover exactly this symbol. The end is fixed here and does not
        // move when the data address advances, so it bounds all later stores.
        NrpJsonCursor& cursor = m_cursors.Current();
        cursor = NrpJsonCursor{};
        cursor.type = m_request.type;
        cursor.data = data;
        cursor.size = m_request.size;
        cursor.bit = int16_t(m_request.bit);
        cursor.end = data + m_request.size;
    }
    m_nState = JsonResolved;
    return true;
}

// ---- Calls ---------------------------------------------------------------------------------------

bool CNrpJsonRequestHandler::CallOnObject(NrpJsonCall& call, uint32_t& result)
{
    // True means that the function was called, not that it succeeded; its own code is in result,
    // and the caller has to check both.
    NrpHandleEntry& entry = m_request.callEntry;
    void* object = m_request.data;
    // With this flag the address holds a pointer to the object, so one more load is needed. The
    // loaded pointer may be null, which the checks below allow for.
    if ((entry.flags & NRP_ENTRY_OBJECTPTR) != 0)
        std::memcpy(&object, object, sizeof object);
    void* context = m_server.NrpGetMethodContext();
    IHcUnknown* holder = nullptr;
    // The cast may replace the object and hand out a reference in holder. That reference is kept
    // until the call is over and released on both ways out.
    if (object != nullptr && entry.interfaceType != nullptr)
        object = m_server.NrpResolveInterfaceCast(context, &entry, object, &holder);
    void* function = nullptr;
    NrpCallArgs& args = call.args;
    if (object != nullptr)
    {
        // The object's first word points to its function table. The slot must be below the table
        // size, so a size of 5 admits slots 0 to 4.
        void* const* table = *static_cast<void* const* const*>(object);
        const uint32_t slot = NrpMethodSlot(args.method);
        if (table != nullptr && slot < m_server.NrpFunctionTableSize(object))
            function = table[slot];
    }
    // One test covers a null object, a failed cast, a missing table, a slot out of range and an
    // empty slot.
    if (function == nullptr)
    {
        HcReleaseAndClear(holder);
        return false;
    }
    // A by-reference output without input gets its output place as data, as in every call.
    for (uint16_t j = 0; j < args.paramCount; ++j)
    {
        NrpArgRecord& record = args.records[j];
        if (record.byReference != 0 && record.input == nullptr && record.returnPointer == 0)
            record.input = record.output;
    }
    // The lock is held for the call itself and not for the lookup before it.
    TakeLock();
    if ((NrpMethodFlags(args.method) & NRP_METHODF_STACKIMAGE) != 0)
        result = NrpStackCall(function, object, args, context);
    else
        result = NrpRegisterCall(function, object, args);
    ReleaseLock();
    HcReleaseAndClear(holder);
    return true;
}

// ---- Answers ---------------------------------------------------------------------------------------

bool CNrpJsonRequestHandler::WriteJsonAnswer()
{
    // Set before any return, so each way out leaves the request object answered.
    m_nState = JsonAnswered;
    if (m_request.data == nullptr)
        return true;
    if (NrpJsonCall* call = m_request.call)
    {
        NrpCallArgs& args = call->args;
        for (uint16_t j = 0; j < args.paramCount; ++j)
        {
            // A record still marked as input has not been supplied. The first such parameter is
            // named in the error and the method is not called.
            if (args.records[j].isInput == 0)
                continue;
            const NrpParameterEntry* parameter = NrpMethodParameter(args.method, j);
            WriteError(NrpParamName(parameter), NrpGetU16(parameter, NrpParamField::NameLength), "missing");
            return true;
        }
        if (m_request.method && m_request.readOnly)
            return RefusedReadOnly();
        uint32_t result = 0;
        // Outputs are written only if the call took place and returned 0.
        if (CallOnObject(*call, result) && result == 0)
        {
            const NrpMethodEntry* method = args.method;
            // The return value is read from the start of the output area.
            if (NrpMethodReturnSize(method) != 0 && args.output != nullptr)
            {
                WriteKey("value");
                if (const NrpDataTypeEntry* type = m_server.NrpFindDataType(NrpMethodReturnTypeName(method), nullptr))
                    WriteJsonValue(NrpMethodReturnType(method), type, NrpMethodReturnSize(method), args.output);
                else
                    m_writer.Null();
            }
            // The object is opened at the first parameter that has an output and closed only if it
            // was opened, so a call without outputs writes no empty object.
            bool open = false;
            for (uint16_t j = 0; j < args.paramCount; ++j)
            {
                const NrpArgRecord& record = args.records[j];
                if (record.output == nullptr || record.size == 0)
                    continue;
                if (!open)
                {
                    WriteKey("parameter");
                    m_writer.StartObject();
                    open = true;
                }
                const NrpParameterEntry* parameter = NrpMethodParameter(method, j);
                m_writer.Key(NrpParamName(parameter), NrpGetU16(parameter, NrpParamField::NameLength));
                // The input place is preferred because by-reference data is there; CallOnObject
                // points it at the output place when there was no input. A type that is not found
                // is answered as null.
                if (const NrpDataTypeEntry* type = m_server.NrpFindDataType(NrpParamTypeName(parameter), nullptr))
                    WriteJsonValue(NrpParamDataType(parameter), type, record.size,
                                   record.input != nullptr ? record.input : record.output);
                else
                    m_writer.Null();
            }
            if (open)
                m_writer.EndObject();
        }
        ReleaseCall(m_request.call);
        return true;
    }
    if (m_request.setter != nullptr)
        return true;  // a property without getter has no value to answer

    WriteKey("value");
    const uint8_t* data = m_request.data;
    if (m_request.bit >= 0 && m_request.bit <= 7)
    {
        // With a byte of 0x20 and bit 5 the shift leaves 1, which is written as true.
        m_writer.Bool(((data[0] >> m_request.bit) & 1) != 0);
    }
    else
    {
        TakeLock();
        WriteJsonValue(m_request.dataType, m_request.type, m_request.size, data);
        ReleaseLock();
    }
    const NrpDataTypeEntry* type = m_request.type;
    const uint8_t* list = type != nullptr ? DataTypeEnumInfos(type) : nullptr;
    const uint32_t size = type != nullptr ? NrpTypeItemSize(type) : 0;
    // The size check keeps the comparison below within the symbol's own bytes.
    if (list != nullptr && size <= m_request.size)
    {
        // The list starts with a two-byte count. A record holds the name length, the name, one
        // more byte and then the value: for a three-letter name the name is at 1 to 3 and the
        // value starts at 5.
        const uint8_t* record = list + 2;
        for (uint16_t i = 0, n = NrpGetU16(list, 0); i < n; ++i, record += NrpEnumRecordLength(record, size))
        {
            // The raw bytes are compared, and the first record with an equal value gives the name.
            if (std::memcmp(record + 2 + record[0], data, size) == 0)
            {
                WriteKey("enum");
                m_writer.String(reinterpret_cast<const char*>(record + 1), record[0]);
                break;
            }
        }
    }
    return true;
}

void CNrpJsonRequestHandler::WriteInfo()
{
    // An empty comment and an empty attribute list are left out, while the size is always written.
    auto write = [&](const char* comment, uint16_t commentLength, uint32_t size, const uint8_t* attributes) {
        m_writer.StartObject();
        if (commentLength != 0)
        {
            m_writer.Key("comment");
            m_writer.String(comment, commentLength);
        }
        m_writer.Key("size");
        m_writer.Int(int32_t(size));
        if (attributes != nullptr && NrpGetU16(attributes, 0) != 0)
        {
            m_writer.Key("attributes");
            WriteAttributeListJson(m_writer, attributes);
        }
        m_writer.EndObject();
    };
    // A static symbol describes itself, even when its type is known too. A request reached by a
    // dynamic handle has no symbol here and falls back to its type, or to null without one.
    if (const NrpSymbolEntry* s = m_request.symbol)
        write(NrpSymComment(s), NrpSymCommentLength(s), NrpSymSize(s), SymbolAttributes(s));
    else if (const NrpDataTypeEntry* type = m_request.type)
        write(NrpTypeComment(type), NrpTypeCommentLength(type), NrpTypeItemSize(type), DataTypeAttributes(type));
    else
        m_writer.Null();
}
