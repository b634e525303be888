/*
 * Buffers bytes between a caller and a file reached through INrpFileAccess. One allocation serves
 * either direction: when writing, the bytes from its start to the cursor are pending and Flush
 * hands them to the owner; when reading, the bytes from the cursor to the end pointer are unread,
 * and Refill moves them to the front and reads more behind them. Ensure and Take may enlarge the
 * buffer, whereas Peek stays within the present capacity. The outcome of each transfer is left in
 * m_nError.
 */
#include "NrpFileDataStream.h"

#include <cstring>

#include "HcOs.h"
#include "NrpError.h"
#include "NrpObject.h"

CFileDataStream::CFileDataStream(INrpFileAccess* owner, uint32_t fileHandle, uint32_t mode, uint32_t size)
    : CDataStream(mode), m_pOwner(owner), m_nFileHandle(fileHandle)
{
    m_pBuffer = static_cast<uint8_t*>(HcMemAllocate(size, nullptr, 0));
    if (m_pBuffer != nullptr)
        m_nSpare = size;
    m_pEnd = m_pBuffer + m_nSpare;
    // A reading stream starts with its cursor at the end, so nothing counts as unread and the
    // first access refills.
    m_pCursor = (m_nMode & NRP_STREAM_READ) != 0 ? m_pEnd : m_pBuffer;
    if (m_pOwner != nullptr)
        m_pOwner->AddRef();
}

CFileDataStream::CFileDataStream(INrpFileAccess* owner, uint32_t mode, uint32_t size)
    : CFileDataStream(owner, 0, mode, size)
{
}

CFileDataStream::~CFileDataStream()
{
    if ((m_nMode & NRP_STREAM_WRITE) != 0 && (m_nMode & NRP_STREAM_NO_FINAL_FLUSH) == 0 && m_nError == 0)
        Flush();
    HcMemFree(m_pBuffer);
    m_pBuffer = m_pCursor = m_pEnd = nullptr;
    if (m_pOwner != nullptr)
        m_pOwner->Release();
}

void CFileDataStream::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

void CFileDataStream::Flush()
{
    if (m_nError != 0)
        return;
    if (m_pOwner != nullptr)
    {
        HRESULT result = m_pOwner->Write(m_nFileHandle, m_pBuffer, static_cast<uint32_t>(m_pCursor - m_pBuffer));
        m_nError = NrpErrorFromHResult(static_cast<uint32_t>(result));
    }
    m_pCursor = m_pBuffer;
}

void CFileDataStream::OnOverflow()
{
    // Without a buffer nothing can ever be made room for.
    if (m_nSpare == 0)
    {
        m_nError = NRPERR_NO_MEMORY;
        return;
    }
    Flush();
}

void CFileDataStream::Refill()
{
    uint64_t unread = Unread();
    // The two ranges may overlap, hence memmove. With capacity 100 and 30 unread bytes, they move
    // to offsets 0 to 29 and up to 70 more are requested from offset 30.
    if (unread != 0)
        std::memmove(m_pBuffer, m_pCursor, unread);
    m_pCursor = m_pBuffer;
    m_pEnd = m_pBuffer + unread;
    uint32_t length = static_cast<uint32_t>(m_nSpare - unread);
    // A full buffer has nothing to take.
    if (length == 0 && unread != 0)
        return;
    // This result stands when there is no owner or no capacity. A successful read of zero bytes
    // gives the same error.
    uint32_t error = NRPERR_NOT_FOUND;
    if (m_pOwner != nullptr && length != 0)
    {
        HRESULT result = m_pOwner->Read(m_nFileHandle, m_pEnd, &length);
        error = NrpErrorFromHResult(static_cast<uint32_t>(result));
        // Only bytes a successful read reported are taken, and never more than there is room for.
        if (error == NRPERR_NOERROR)
        {
            uint64_t room = m_nSpare - unread;
            m_pEnd += length < room ? length : room;
            error = length == 0 ? NRPERR_NOT_FOUND : NRPERR_NOERROR;
        }
    }
    m_nError = error;
}

bool CFileDataStream::Grow(uint32_t size)
{
    if (m_nSpare >= size)
        return true;
    // Only reading streams grow, because the copy below carries over unread bytes, not pending
    // written ones.
    if ((m_nMode & NRP_STREAM_READ) == 0)
        return false;
    auto* buffer = static_cast<uint8_t*>(HcMemAllocate(size, nullptr, 0));
    if (buffer == nullptr)
        return false;
    uint64_t unread = Unread();
    uint8_t* end = buffer + size;
    // Unread bytes go to the tail so that the end pointer still closes them: growing to 100 with
    // 10 unread puts them at offsets 90 to 99.
    if (unread != 0)
        std::memcpy(end - unread, m_pCursor, unread);
    HcMemFree(m_pBuffer);
    m_pBuffer = buffer;
    m_pEnd = end;
    m_pCursor = end - unread;
    m_nSpare = size;
    return true;
}

bool CFileDataStream::Ensure(int32_t size)
{
    if ((m_nMode & NRP_STREAM_READ) == 0 || size < 0 || !Grow(static_cast<uint32_t>(size)))
        return false;
    // Refill runs once, so a short read can still give false; the bytes that did arrive stay
    // unread.
    if (Unread() < static_cast<uint64_t>(size))
        Refill();
    return Unread() >= static_cast<uint64_t>(size);
}

const void* CFileDataStream::Take(uint32_t size)
{
    if (size > INT32_MAX || !Ensure(static_cast<int32_t>(size)))
        return nullptr;
    // The pointer leads into the stream's own buffer and holds only until a later Refill or Grow
    // moves the bytes.
    const void* at = m_pCursor;
    m_pCursor += size;
    return at;
}

bool CFileDataStream::Peek(void* destination, uint32_t size)
{
    if (Unread() < size)
        Refill();
    if (Unread() < size)
        return false;
    if (size != 0)
        std::memcpy(destination, m_pCursor, size);
    return true;
}

void CFileDataStream::Reset() { m_pCursor = (m_nMode & NRP_STREAM_READ) != 0 ? m_pEnd : m_pBuffer; }
