// A data stream over a file that the local system service holds: its buffer is emptied into the
// file and filled from it through an INrpFileAccess interface, which the stream keeps
// referenced. Reading streams may grow their buffer and hand out bytes in place.
#pragma once

#include <cstdint>

#include "NrpServerInterfaces.h"
#include "NrpStream.h"

// Mode bit: no flush at destruction.
constexpr uint32_t NRP_STREAM_NO_FINAL_FLUSH = 0x4;

class CFileDataStream : public CDataStream
{
public:
    // A buffer of `size` bytes from HcMemAllocate; without it the capacity is 0.
    CFileDataStream(INrpFileAccess* owner, uint32_t fileHandle, uint32_t mode, uint32_t size);
    CFileDataStream(INrpFileAccess* owner, uint32_t mode, uint32_t size);
    // A writing stream without bit 2 and without error writes what it holds first.
    ~CFileDataStream();

    void DeletingDestructor(uint32_t flags) override;
    void Flush() override;
    void Refill() override;
    void OnUnderflow() override { Refill(); }
    void OnOverflow() override;

    virtual bool Grow(uint32_t size);
    virtual bool Ensure(int32_t size);
    virtual const void* Take(uint32_t size);
    virtual bool Peek(void* destination, uint32_t size);
    virtual void Reset();

    uint32_t Capacity() const { return m_nSpare; }

private:
    uint64_t Unread() const { return static_cast<uint64_t>(m_pEnd - m_pCursor); }

    INrpFileAccess* m_pOwner;
    [[maybe_unused]] uint64_t m_nReserved = 0;
    uint32_t m_nFileHandle;
};
