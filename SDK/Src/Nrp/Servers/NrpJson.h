// RapidJSON as the JSON services use it: the only way in. It sets the library's assertion to raise
// a project exception (outside input must never abort the process; each service boundary turns
// the exception into an error answer), gives the library an allocator over HcMemAllocate (and no
// other way to get memory), and offers a writer that refuses every call the library would assert
// on. Parses are iterative, so no input sets the depth of the stack.
#pragma once

#if defined(RAPIDJSON_VERSION_STRING)
#error "RapidJSON is included through NrpJson.h only, so that its assertion and allocator are ours"
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "HcException.h"
#include "HcOs.h"
#include "NrpError.h"

// What a RapidJSON assertion raises.
struct NrpJsonAssertion
{
    const char* condition;
};

[[noreturn]] inline void NrpJsonAssertFailed(const char* condition) { throw NrpJsonAssertion{condition}; }

template <typename T>
T* NrpJsonNewObject(T&& value)
{
    void* block = HcMemAllocate(sizeof(T), nullptr, 0);
    if (block == nullptr)
        HcRaiseException(HC_EXC_OUT_OF_MEMORY);
    return new (block) T(static_cast<T&&>(value));
}

template <typename T>
void NrpJsonDeleteObject(T* object)
{
    if (object != nullptr)
    {
        object->~T();
        HcMemFree(object);
    }
}

#define RAPIDJSON_ASSERT(x) ((x) ? static_cast<void>(0) : NrpJsonAssertFailed(#x))
// Only reached when a stack or buffer is made without an allocator, which this code never does.
#define RAPIDJSON_NEW(x) NrpJsonNewObject(x)
#define RAPIDJSON_DELETE(x) NrpJsonDeleteObject(x)

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

// A service boundary: a refused assertion answers 0x700, a block that was not there 0x70A.
template <typename Run>
uint32_t NrpJsonBoundary(Run run)
{
    try
    {
        return run();
    }
    catch (const NrpJsonAssertion&)
    {
        return NRPERR_GENERIC;
    }
    catch (const HcRuntimeException& exception)
    {
        return exception.code == HC_EXC_OUT_OF_MEMORY ? uint32_t(NRPERR_NO_MEMORY) : uint32_t(NRPERR_GENERIC);
    }
}

// RapidJSON's allocator concept over HcMemAllocate. A block that cannot be had raises the
// out-of-memory exception: the library writes through what it is given.
class CNrpJsonAllocator
{
public:
    static const bool kNeedFree = true;

    void* Malloc(size_t size)
    {
        if (size == 0)
            return nullptr;
        void* block = HcMemAllocate(size, nullptr, 0);
        if (block == nullptr)
            HcRaiseException(HC_EXC_OUT_OF_MEMORY);
        return block;
    }
    void* Realloc(void* original, size_t originalSize, size_t newSize)
    {
        if (newSize == 0)
        {
            Free(original);
            return nullptr;
        }
        void* block = Malloc(newSize);
        if (original != nullptr)
        {
            std::memcpy(block, original, originalSize < newSize ? originalSize : newSize);
            Free(original);
        }
        return block;
    }
    static void Free(void* block)
    {
        if (block != nullptr)
            HcMemFree(block);
    }
};

// The one allocator object every stack, buffer and reader is given (it holds no state).
CNrpJsonAllocator* NrpJsonAllocator();

using NrpJsonBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, CNrpJsonAllocator>;
using NrpJsonReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, CNrpJsonAllocator>;

constexpr unsigned NRP_JSON_PARSE_INSITU = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag;
constexpr unsigned NRP_JSON_PARSE_COPY = rapidjson::kParseIterativeFlag;

// Initial sizes: the answer text and the writer's level stack.
constexpr size_t NRP_JSON_TEXT_CAPACITY = 256;
constexpr size_t NRP_JSON_WRITER_LEVELS = 32;

// A text buffer for times and small base64 texts.
constexpr uint32_t NRP_JSON_SMALL_TEXT = 33;

// Space and the three control characters JSON takes as white space.
inline bool NrpJsonIsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool NrpJsonIsBlank(const char* text)
{
    while (NrpJsonIsSpace(*text))
        ++text;
    return *text == 0;
}

// The RapidJSON writer with its checks made first: a call the library would assert on (a second
// root, a value where a key is due, an end of the wrong kind or with a key waiting for its value)
// answers false and writes nothing. NaN and the infinities are written as null.
class CNrpJsonTextWriter : private rapidjson::Writer<NrpJsonBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                                     CNrpJsonAllocator>
{
    using Base = rapidjson::Writer<NrpJsonBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, CNrpJsonAllocator>;

public:
    explicit CNrpJsonTextWriter(NrpJsonBuffer& buffer) : Base(buffer, NrpJsonAllocator(), NRP_JSON_WRITER_LEVELS) {}

    bool StartObject() { return ValueDue() && Base::StartObject(); }
    bool StartArray() { return ValueDue() && Base::StartArray(); }
    bool EndObject()
    {
        const Level* top = Top();
        return top != nullptr && !top->inArray && top->valueCount % 2 == 0 && Base::EndObject();
    }
    bool EndArray()
    {
        const Level* top = Top();
        return top != nullptr && top->inArray && Base::EndArray();
    }
    // A key and a string take the same places, as in the library.
    bool Key(const char* text, size_t length) { return String(text, length); }
    bool Key(const char* text) { return String(text, std::strlen(text)); }
    bool String(const char* text, size_t length)
    {
        return (KeyDue() || ValueDue()) && length <= UINT32_MAX &&
               Base::String(text, static_cast<rapidjson::SizeType>(length));
    }
    bool String(const char* text) { return String(text, std::strlen(text)); }
    bool Int(int32_t value) { return ValueDue() && Base::Int(value); }
    bool Uint(uint32_t value) { return ValueDue() && Base::Uint(value); }
    bool Int64(int64_t value) { return ValueDue() && Base::Int64(value); }
    bool Uint64(uint64_t value) { return ValueDue() && Base::Uint64(value); }
    bool Double(double value)
    {
        if (!std::isfinite(value))
            return Null();
        return ValueDue() && Base::Double(value);
    }
    bool Bool(bool value) { return ValueDue() && Base::Bool(value); }
    bool Null() { return ValueDue() && Base::Null(); }
    // The text goes in unchecked as a value of the given kind; it holds no zero.
    bool Raw(const char* text, rapidjson::Type kind)
    {
        return ValueDue() && Base::RawValue(text, std::strlen(text), kind);
    }

    // A key has been written and its value has not.
    bool KeyWaiting() const
    {
        const Level* top = Top();
        return top != nullptr && !top->inArray && top->valueCount % 2 == 1;
    }
    using Base::IsComplete;
    // A new document into the buffer, which the caller has emptied.
    void Restart(NrpJsonBuffer& buffer) { Base::Reset(buffer); }

private:
    const Level* Top() const
    {
        return level_stack_.Empty() ? nullptr : level_stack_.template Top<Level>();
    }
    bool ValueDue() const
    {
        const Level* top = Top();
        if (top == nullptr)
            return !hasRoot_;
        return top->inArray || top->valueCount % 2 == 1;
    }
    bool KeyDue() const
    {
        const Level* top = Top();
        return top != nullptr && !top->inArray && top->valueCount % 2 == 0;
    }
};
