// The interface through which the watch server writes JSON for a caller that chooses the output,
// and the server's own implementation of it, which writes a text and hands it out.
#pragma once

#include <cstdint>

#include "HcInterfaces.h"
#include "NrpJson.h"

// Operations answer 0 when the writer took the call and 1 when it refused it, unless said
// otherwise. Texts are zero-terminated.
struct INrpJsonWriter : IHcUnknown
{
    virtual HRESULT StartObject() = 0;                                   // 3
    virtual HRESULT EndObject() = 0;                                     // 4
    virtual HRESULT StartArray() = 0;                                    // 5
    virtual HRESULT EndArray() = 0;                                      // 6
    virtual HRESULT Key(const char* text) = 0;                           // 7
    virtual HRESULT String(const char* text) = 0;                        // 8
    virtual HRESULT Int(int32_t value) = 0;                              // 9
    virtual HRESULT Uint(uint32_t value) = 0;                            // 10
    virtual HRESULT Int64(int64_t value) = 0;                            // 11
    virtual HRESULT Uint64(uint64_t value) = 0;                          // 12
    virtual HRESULT Float(float value) = 0;                              // 13
    virtual HRESULT Double(double value) = 0;                            // 14
    virtual HRESULT Bool(bool value) = 0;                                // 15
    virtual HRESULT Null() = 0;                                          // 16
    virtual HRESULT NotOffered17() = 0;                                  // 17
    virtual HRESULT NotOffered18() = 0;                                  // 18
    virtual HRESULT UnixTime(uint32_t seconds) = 0;                      // 19
    virtual HRESULT Ns2000Time(uint64_t nanoseconds) = 0;                // 20
    virtual HRESULT FileTime(uint64_t fileTime) = 0;                     // 21
    virtual HRESULT RawObject(const char* json) = 0;                     // 22
    virtual HRESULT RawArray(const char* json) = 0;                      // 23
    virtual HRESULT KeyString(const char* key, const char* text) = 0;    // 24
    virtual HRESULT KeyInt(const char* key, int32_t value) = 0;          // 25
    virtual HRESULT KeyDouble(const char* key, double value) = 0;        // 26
    virtual HRESULT KeyBool(const char* key, bool value) = 0;            // 27
    virtual HRESULT KeyNull(const char* key) = 0;                        // 28
    virtual HRESULT KeyUnixTime(const char* key, uint32_t seconds) = 0;  // 29
    virtual HRESULT KeyNs2000Time(const char* key, uint64_t nanoseconds) = 0;  // 30
    virtual HRESULT KeyFileTime(const char* key, uint64_t fileTime) = 0;       // 31
    virtual HRESULT NotOffered32() = 0;                                  // 32
    // length: the capacity on entry; the text length with its zero on return, in every case.
    virtual HRESULT GetText(char* buffer, uint32_t* length) = 0;         // 33
    virtual HRESULT Reset() = 0;                                         // 34
};

// A stack object of its creator; not reference counted. An operation that fails on the way (no
// memory for the text) answers 1 and marks the text as incomplete.
class CNrpJsonWriter final : public INrpJsonWriter
{
public:
    CNrpJsonWriter() : m_writer(m_buffer) {}
    CNrpJsonWriter(const CNrpJsonWriter&) = delete;
    CNrpJsonWriter& operator=(const CNrpJsonWriter&) = delete;

    uint32_t AddRef() override { return 2; }
    HRESULT QueryInterface(const HcGuid&, void**) override { return E_FAIL; }
    uint32_t Release() override { return 1; }

    HRESULT StartObject() override;
    HRESULT EndObject() override;
    HRESULT StartArray() override;
    HRESULT EndArray() override;
    HRESULT Key(const char* text) override;
    HRESULT String(const char* text) override;
    HRESULT Int(int32_t value) override;
    HRESULT Uint(uint32_t value) override;
    HRESULT Int64(int64_t value) override;
    HRESULT Uint64(uint64_t value) override;
    HRESULT Float(float value) override;
    HRESULT Double(double value) override;
    HRESULT Bool(bool value) override;
    HRESULT Null() override;
    HRESULT NotOffered17() override { return E_NOTIMPL; }
    HRESULT NotOffered18() override { return E_NOTIMPL; }
    HRESULT UnixTime(uint32_t seconds) override;
    HRESULT Ns2000Time(uint64_t nanoseconds) override;
    HRESULT FileTime(uint64_t fileTime) override;
    HRESULT RawObject(const char* json) override;
    HRESULT RawArray(const char* json) override;
    HRESULT KeyString(const char* key, const char* text) override;
    HRESULT KeyInt(const char* key, int32_t value) override;
    HRESULT KeyDouble(const char* key, double value) override;
    HRESULT KeyBool(const char* key, bool value) override;
    HRESULT KeyNull(const char* key) override;
    HRESULT KeyUnixTime(const char* key, uint32_t seconds) override;
    HRESULT KeyNs2000Time(const char* key, uint64_t nanoseconds) override;
    HRESULT KeyFileTime(const char* key, uint64_t fileTime) override;
    HRESULT NotOffered32() override { return E_NOTIMPL; }
    HRESULT GetText(char* buffer, uint32_t* length) override;
    HRESULT Reset() override;

    // The text so far (zero-terminated) and its length without the zero.
    const char* Text() const { return m_buffer.GetString(); }
    size_t TextLength() const { return m_buffer.GetSize(); }
    // An operation failed on the way since the last Reset: the text may be cut.
    bool Failed() const { return m_bFailed; }

private:
    template <typename Write>
    HRESULT Run(Write write);
    // The key, then one value; 1 when either is refused.
    template <typename Write>
    HRESULT KeyThen(const char* key, Write write);

    NrpJsonBuffer m_buffer{NrpJsonAllocator(), NRP_JSON_TEXT_CAPACITY};
    CNrpJsonTextWriter m_writer;
    bool m_bFailed = false;
};

// The writer's text into a caller's buffer: with a buffer, the text and its zero when the length
// holds both (else 0x705, the length unchanged); the length becomes the text length + 1. 0x70A
// when the text was cut on the way.
uint32_t NrpCopyJsonText(CNrpJsonWriter& writer, uint32_t* length, char* buffer);

// The text that `write` (a writer to 0 or a result) writes, into a caller's buffer as
// NrpCopyJsonText puts it; E_POINTER without a length.
template <typename Write>
uint32_t NrpJsonText(Write write, uint32_t* length, char* buffer)
{
    if (length == nullptr)
        return uint32_t(E_POINTER);
    return NrpJsonBoundary([&]() -> uint32_t {
        CNrpJsonWriter writer;
        if (uint32_t result = write(writer))
            return result;
        return NrpCopyJsonText(writer, length, buffer);
    });
}
