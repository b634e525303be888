/*
 * Each writing operation hands a lambda to Run, which turns the JSON writer's yes or no into 0 or
 * 1 and stops its exceptions at the interface. The Key... methods put a key and then one value,
 * and the time methods first make ISO text on the stack and write it as a string. Text collects in
 * m_buffer, from which GetText and NrpCopyJsonText copy it out with its zero. An exception sets
 * m_bFailed, which stays set until Reset, so a caller can make many calls and ask Failed once at
 * the end.
 */
#include "NrpJsonWriter.h"

#include "NrpError.h"
#include "NrpTime.h"

CNrpJsonAllocator* NrpJsonAllocator()
{
    // Built on the first call and shared by the buffers of all writers, so it outlives any writer
    // on the stack.
    static CNrpJsonAllocator allocator;
    return &allocator;
}

namespace
{
// A positive value, so a test of the sign alone would take a refusal for success; compare with
// S_OK, as KeyUnixTime does.
constexpr HRESULT REFUSED = 1;

HRESULT Answer(bool taken) { return taken ? S_OK : REFUSED; }
}  // namespace

// No exception leaves the interface: a refused assertion or a block that is not there answers 1.
template <typename Write>
HRESULT CNrpJsonWriter::Run(Write write)
{
    try
    {
        return write();
    }
    catch (const NrpJsonAssertion&)
    {
    }
    catch (const HcRuntimeException&)
    {
    }
    // Reached after an exception only. A plain refusal returns through write() and leaves the flag
    // as it was, because the text before it is still whole.
    m_bFailed = true;
    return REFUSED;
}

template <typename Write>
HRESULT CNrpJsonWriter::KeyThen(const char* key, Write write)
{
    return Run([&] {
        // A null key is refused before anything is written. Once the key is in, a refused value
        // does not take it back.
        if (key == nullptr || !m_writer.Key(key))
            return REFUSED;
        return write();
    });
}

HRESULT CNrpJsonWriter::StartObject() { return Run([&] { return Answer(m_writer.StartObject()); }); }
HRESULT CNrpJsonWriter::EndObject() { return Run([&] { return Answer(m_writer.EndObject()); }); }
HRESULT CNrpJsonWriter::StartArray() { return Run([&] { return Answer(m_writer.StartArray()); }); }
HRESULT CNrpJsonWriter::EndArray() { return Run([&] { return Answer(m_writer.EndArray()); }); }

HRESULT CNrpJsonWriter::Key(const char* text)
{
    return Run([&] { return Answer(text != nullptr && m_writer.Key(text)); });
}

HRESULT CNrpJsonWriter::String(const char* text)
{
    return Run([&] { return Answer(text != nullptr && m_writer.String(text)); });
}

HRESULT CNrpJsonWriter::Int(int32_t value) { return Run([&] { return Answer(m_writer.Int(value)); }); }
HRESULT CNrpJsonWriter::Uint(uint32_t value) { return Run([&] { return Answer(m_writer.Uint(value)); }); }
HRESULT CNrpJsonWriter::Int64(int64_t value) { return Run([&] { return Answer(m_writer.Int64(value)); }); }
HRESULT CNrpJsonWriter::Uint64(uint64_t value) { return Run([&] { return Answer(m_writer.Uint64(value)); }); }
// Widening is exact but shows the float's rounding: 0.1f goes on as about 0.10000000149, not as
// 0.1.
HRESULT CNrpJsonWriter::Float(float value) { return Double(static_cast<double>(value)); }
HRESULT CNrpJsonWriter::Double(double value) { return Run([&] { return Answer(m_writer.Double(value)); }); }
HRESULT CNrpJsonWriter::Bool(bool value) { return Run([&] { return Answer(m_writer.Bool(value)); }); }
HRESULT CNrpJsonWriter::Null() { return Run([&] { return Answer(m_writer.Null()); }); }

HRESULT CNrpJsonWriter::UnixTime(uint32_t seconds)
{
    char text[NRP_ISO_TEXT_SIZE];
    if (!UnixTimeToIsoText(seconds, text, sizeof text))
        return REFUSED;
    return String(text);
}

HRESULT CNrpJsonWriter::Ns2000Time(uint64_t nanoseconds)
{
    char text[NRP_ISO_TEXT_SIZE];
    // The conversion takes signed time, so values from 2^63 up arrive there as negative numbers.
    if (!Ns2000ToIsoText(static_cast<int64_t>(nanoseconds), text, sizeof text))
        return REFUSED;
    return String(text);
}

HRESULT CNrpJsonWriter::FileTime(uint64_t fileTime)
{
    char text[NRP_ISO_TEXT_SIZE];
    if (!FileTimeToIsoText(static_cast<int64_t>(fileTime), text, sizeof text))
        return REFUSED;
    return String(text);
}

HRESULT CNrpJsonWriter::RawObject(const char* json)
{
    // Here the text is checked for null and nothing else; the type tells the writer which kind of
    // value it stands for.
    return Run([&] { return Answer(json != nullptr && m_writer.Raw(json, rapidjson::kObjectType)); });
}

HRESULT CNrpJsonWriter::RawArray(const char* json)
{
    return Run([&] { return Answer(json != nullptr && m_writer.Raw(json, rapidjson::kArrayType)); });
}

HRESULT CNrpJsonWriter::KeyString(const char* key, const char* text)
{
    return KeyThen(key, [&] { return Answer(text != nullptr && m_writer.String(text)); });
}

HRESULT CNrpJsonWriter::KeyInt(const char* key, int32_t value)
{
    return KeyThen(key, [&] { return Answer(m_writer.Int(value)); });
}

HRESULT CNrpJsonWriter::KeyDouble(const char* key, double value)
{
    return KeyThen(key, [&] { return Answer(m_writer.Double(value)); });
}

HRESULT CNrpJsonWriter::KeyBool(const char* key, bool value)
{
    return KeyThen(key, [&] { return Answer(m_writer.Bool(value)); });
}

HRESULT CNrpJsonWriter::KeyNull(const char* key)
{
    return KeyThen(key, [&] { return Answer(m_writer.Null()); });
}

// The key stays written when the time has no text.
HRESULT CNrpJsonWriter::KeyUnixTime(const char* key, uint32_t seconds)
{
    HRESULT result = Key(key);
    return result != S_OK ? result : UnixTime(seconds);
}

HRESULT CNrpJsonWriter::KeyNs2000Time(const char* key, uint64_t nanoseconds)
{
    HRESULT result = Key(key);
    return result != S_OK ? result : Ns2000Time(nanoseconds);
}

HRESULT CNrpJsonWriter::KeyFileTime(const char* key, uint64_t fileTime)
{
    HRESULT result = Key(key);
    return result != S_OK ? result : FileTime(fileTime);
}

HRESULT CNrpJsonWriter::GetText(char* buffer, uint32_t* length)
{
    if (length == nullptr)
        return E_POINTER;
    // Added in 64 bits so that the zero cannot wrap the sum: a text of 5 characters needs 6.
    const uint64_t needed = uint64_t{m_buffer.GetSize()} + 1;
    if (needed > UINT32_MAX)
        return static_cast<HRESULT>(NrpErrorToHResult(NRPERR_NO_MEMORY));
    HRESULT result = S_OK;
    if (buffer != nullptr)
    {
        // A short buffer gets no text, yet *length is still set below. With 5 characters and a
        // capacity of 5 the caller gets the size error and 6 to try again with.
        if (*length < needed)
        {
            result = static_cast<HRESULT>(NrpErrorToHResult(NRPERR_SIZE));
        }
        else
        {
            // The buffer's terminated form may need one more byte of its own.
            try
            {
                std::memcpy(buffer, m_buffer.GetString(), needed);
            }
            catch (const HcRuntimeException&)
            {
                return static_cast<HRESULT>(NrpErrorToHResult(NRPERR_NO_MEMORY));
            }
        }
    }
    *length = static_cast<uint32_t>(needed);
    return result;
}

HRESULT CNrpJsonWriter::Reset()
{
    m_buffer.Clear();
    // Clearing the buffer alone would leave the writer in the middle of the old document, so it
    // starts again on the emptied buffer.
    m_writer.Restart(m_buffer);
    m_bFailed = false;
    return S_OK;
}

// A text from a writer into the caller's buffer: the text and its zero, or its length alone.
uint32_t NrpCopyJsonText(CNrpJsonWriter& writer, uint32_t* length, char* buffer)
{
    if (writer.Failed())
        return NRPERR_NO_MEMORY;
    const uint64_t needed = uint64_t{writer.TextLength()} + 1;
    if (needed > UINT32_MAX)
        return NRPERR_NO_MEMORY;
    if (buffer != nullptr)
    {
        // Unlike GetText, this leaves *length alone when the buffer is short. The length must not
        // be null here; NrpJsonText tests it before calling.
        if (*length < needed)
            return NRPERR_SIZE;
        std::memcpy(buffer, writer.Text(), needed);
    }
    *length = uint32_t(needed);
    return 0;
}
