// The framework's binary stream: a buffer with a cursor through which values of 1, 2, 4 and 8
// bytes, floats and doubles go in their in-memory byte order (little-endian here), with hooks
// through which a derived stream flushes a full buffer or refills an empty one. The base owns
// no buffer: a derived stream sets it.
//
// The thirteen put and get forms keep their order in the table; they are named by type, since
// this platform has no two distinct 4-byte integer types of fixed width to overload on.
#pragma once

#include <cstdint>

#include "HcMemObject.h"
#include "NrpObject.h"

constexpr uint32_t NRP_STREAM_WRITE = 0x1;
constexpr uint32_t NRP_STREAM_READ = 0x2;

class CDataStream : public CHcMemObject
{
public:
    // The mode word; everything else 0.
    explicit CDataStream(uint32_t mode);
    ~CDataStream() = default;
    CDataStream(const CDataStream&) = delete;
    CDataStream& operator=(const CDataStream&) = delete;

    virtual void DeletingDestructor(uint32_t flags);

    virtual CDataStream& PutLong(int32_t value);
    virtual CDataStream& PutLongLong(int64_t value);
    virtual CDataStream& PutByte(uint8_t value);
    virtual CDataStream& PutDouble(double value);
    virtual CDataStream& PutFloat(float value);
    virtual CDataStream& PutInt(int32_t value);
    virtual CDataStream& PutUInt(uint32_t value);
    virtual CDataStream& PutShort(int16_t value);
    virtual CDataStream& PutUShort(uint16_t value);
    virtual CDataStream& PutChar(int8_t value);
    virtual CDataStream& PutUChar(uint8_t value);
    virtual CDataStream& PutInt32(int32_t value);
    virtual CDataStream& PutUInt32(uint32_t value);

    virtual CDataStream& GetLong(int32_t& value);
    virtual CDataStream& GetLongLong(int64_t& value);
    virtual CDataStream& GetByte(uint8_t& value);
    virtual CDataStream& GetDouble(double& value);
    virtual CDataStream& GetFloat(float& value);
    virtual CDataStream& GetInt(int32_t& value);
    virtual CDataStream& GetUInt(uint32_t& value);
    virtual CDataStream& GetShort(int16_t& value);
    virtual CDataStream& GetUShort(uint16_t& value);
    virtual CDataStream& GetChar(int8_t& value);
    virtual CDataStream& GetUChar(uint8_t& value);
    virtual CDataStream& GetInt32(int32_t& value);
    virtual CDataStream& GetUInt32(uint32_t& value);

    virtual uint8_t* GetBuffer();
    // Copies what the buffer holds, calling OnUnderflow while more is wanted than remains; a
    // null destination skips the bytes. Stops with what it moved once the error word is set.
    virtual void ReadBytes(void* destination, uint32_t count);
    // The mirror of ReadBytes with OnOverflow; a null source with a count moves nothing.
    virtual void WriteBytes(const void* source, uint32_t count);
    virtual void Flush() = 0;
    virtual void Refill() = 0;
    // Each must make bytes or room available, or set the error word.
    virtual void OnUnderflow() = 0;
    virtual void OnOverflow() = 0;
    virtual bool IsWriting();
    virtual bool IsReading();
    virtual uint32_t GetError();
    // Reading: nothing left; otherwise: nothing buffered.
    virtual bool AtEnd();
    virtual uint64_t UsedBytes();

protected:
    uint32_t m_nMode;
    // Not used here; the file-backed stream keeps its buffer capacity in it.
    uint32_t m_nSpare = 0;
    uint8_t* m_pCursor = nullptr;
    uint8_t* m_pEnd = nullptr;
    uint8_t* m_pBuffer = nullptr;
    // A device-protocol error number; non-zero stops all transfer.
    uint32_t m_nError = 0;
};

// A small persistable record: the version, then the value, as two 4-byte integers.
class CStreamHeader : public CHcMemObject
{
public:
    CStreamHeader() = default;
    ~CStreamHeader() = default;

    virtual void DeletingDestructor(uint32_t flags);
    // Writes on a writing stream, reads otherwise.
    virtual void Serialize(CDataStream* stream);

    uint32_t m_nValue = 0;
    uint32_t m_nVersion = 1;
};
