/*
 * Moves plain values in and out of a byte buffer. The typed calls all end in WriteBytes or
 * ReadBytes, which advance one shared cursor and turn to OnOverflow or OnUnderflow when the buffer
 * runs short. Values carry no type or length, so a reader has to ask for the same widths in the
 * order they were written. Once an error is set, further transfers do nothing.
 */
#include "NrpStream.h"

#include <cstring>

namespace
{
// Stores the value's bytes in the machine's own order, without padding. Returning the stream lets
// calls be chained; a failure shows only in GetError.
template <typename T>
CDataStream& Put(CDataStream& stream, T value)
{
    stream.WriteBytes(&value, sizeof value);
    return stream;
}

// After an error the value is left as it was or partly filled, so the error has to be checked
// before the value is used.
template <typename T>
CDataStream& Get(CDataStream& stream, T& value)
{
    stream.ReadBytes(&value, sizeof value);
    return stream;
}

static_assert(sizeof(double) == 8 && sizeof(float) == 4, "stream value widths");
}  // namespace

CDataStream::CDataStream(uint32_t mode) : m_nMode(mode) {}

void CDataStream::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

CDataStream& CDataStream::PutLong(int32_t value) { return Put(*this, value); }
CDataStream& CDataStream::PutLongLong(int64_t value) { return Put(*this, value); }
CDataStream& CDataStream::PutByte(uint8_t value) { return Put(*this, value); }
CDataStream& CDataStream::PutDouble(double value) { return Put(*this, value); }
CDataStream& CDataStream::PutFloat(float value) { return Put(*this, value); }
CDataStream& CDataStream::PutInt(int32_t value) { return Put(*this, value); }
CDataStream& CDataStream::PutUInt(uint32_t value) { return Put(*this, value); }
CDataStream& CDataStream::PutShort(int16_t value) { return Put(*this, value); }
CDataStream& CDataStream::PutUShort(uint16_t value) { return Put(*this, value); }
CDataStream& CDataStream::PutChar(int8_t value) { return Put(*this, value); }
CDataStream& CDataStream::PutUChar(uint8_t value) { return Put(*this, value); }
CDataStream& CDataStream::PutInt32(int32_t value) { return Put(*this, value); }
CDataStream& CDataStream::PutUInt32(uint32_t value) { return Put(*this, value); }

CDataStream& CDataStream::GetLong(int32_t& value) { return Get(*this, value); }
CDataStream& CDataStream::GetLongLong(int64_t& value) { return Get(*this, value); }
CDataStream& CDataStream::GetByte(uint8_t& value) { return Get(*this, value); }
CDataStream& CDataStream::GetDouble(double& value) { return Get(*this, value); }
CDataStream& CDataStream::GetFloat(float& value) { return Get(*this, value); }
CDataStream& CDataStream::GetInt(int32_t& value) { return Get(*this, value); }
CDataStream& CDataStream::GetUInt(uint32_t& value) { return Get(*this, value); }
CDataStream& CDataStream::GetShort(int16_t& value) { return Get(*this, value); }
CDataStream& CDataStream::GetUShort(uint16_t& value) { return Get(*this, value); }
CDataStream& CDataStream::GetChar(int8_t& value) { return Get(*this, value); }
CDataStream& CDataStream::GetUChar(uint8_t& value) { return Get(*this, value); }
CDataStream& CDataStream::GetInt32(int32_t& value) { return Get(*this, value); }
CDataStream& CDataStream::GetUInt32(uint32_t& value) { return Get(*this, value); }

uint8_t* CDataStream::GetBuffer() { return m_pBuffer; }

void CDataStream::ReadBytes(void* destination, uint32_t count)
{
    uint8_t* to = static_cast<uint8_t*>(destination);
    // The loop ends only when the count reaches 0 or an error is set, so OnUnderflow must supply
    // more bytes or set the error.
    while (count > 0 && m_nError == 0)
    {
        uint64_t left = static_cast<uint64_t>(m_pEnd - m_pCursor);
        uint32_t k = count < left ? count : static_cast<uint32_t>(left);
        if (k > 0)
        {
            // A null destination skips the bytes: the cursor still moves on.
            if (to != nullptr)
            {
                std::memcpy(to, m_pCursor, k);
                to += k;
            }
            m_pCursor += k;
            count -= k;
        }
        // Asking for 4 bytes with 3 left copies 3 and calls OnUnderflow with 1 still wanted; an
        // exact fit does not call it.
        if (count > static_cast<uint64_t>(m_pEnd - m_pCursor))
            OnUnderflow();
    }
}

void CDataStream::WriteBytes(const void* source, uint32_t count)
{
    if (source == nullptr)
        return;
    const uint8_t* from = static_cast<const uint8_t*>(source);
    while (count > 0 && m_nError == 0)
    {
        uint64_t room = static_cast<uint64_t>(m_pEnd - m_pCursor);
        uint32_t k = count < room ? count : static_cast<uint32_t>(room);
        if (k > 0)
        {
            std::memcpy(m_pCursor, from, k);
            from += k;
            m_pCursor += k;
            count -= k;
        }
        // Filling the buffer exactly does not call OnOverflow; the next write does, as it then
        // finds no room.
        if (count > static_cast<uint64_t>(m_pEnd - m_pCursor))
            OnOverflow();
    }
}

bool CDataStream::IsWriting() { return (m_nMode & NRP_STREAM_WRITE) != 0; }

bool CDataStream::IsReading() { return (m_nMode & NRP_STREAM_READ) != 0; }

uint32_t CDataStream::GetError() { return m_nError; }

// A reading stream is at its end when no bytes are left, a writing one while its cursor stands at
// the buffer's start. With both mode bits set, reading decides.
bool CDataStream::AtEnd() { return IsReading() ? m_pCursor == m_pEnd : m_pCursor == m_pBuffer; }

uint64_t CDataStream::UsedBytes() { return static_cast<uint64_t>(m_pCursor - m_pBuffer); }

void CStreamHeader::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

void CStreamHeader::Serialize(CDataStream* stream)
{
    if (stream == nullptr)
        return;
    // Both branches keep the same order, version then value, eight bytes together. A mode without
    // the write bit is read.
    if (stream->IsWriting())
        stream->PutUInt32(m_nVersion).PutUInt32(m_nValue);
    else
        stream->GetUInt32(m_nVersion).GetUInt32(m_nValue);
}
