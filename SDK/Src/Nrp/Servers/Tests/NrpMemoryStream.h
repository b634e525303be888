// Test side: a data stream over memory, read from given bytes or written into a buffer of fixed
// room; running out of either sets its error.
#pragma once

#include <cstdint>
#include <vector>

#include "NrpError.h"
#include "NrpStream.h"

namespace NrpTest
{
class CNrpMemoryStream final : public CDataStream
{
public:
    // Writing, with this much room.
    explicit CNrpMemoryStream(size_t room) : CDataStream(NRP_STREAM_WRITE), m_bytes(room) { Over(m_bytes.size()); }
    // Reading the bytes.
    CNrpMemoryStream(const uint8_t* data, size_t size) : CDataStream(NRP_STREAM_READ), m_bytes(data, data + size)
    {
        Over(m_bytes.size());
    }
    explicit CNrpMemoryStream(const std::vector<uint8_t>& bytes) : CNrpMemoryStream(bytes.data(), bytes.size()) {}
    CNrpMemoryStream(const CNrpMemoryStream&) = delete;
    CNrpMemoryStream& operator=(const CNrpMemoryStream&) = delete;

    void DeletingDestructor(uint32_t) override {}
    void Flush() override {}
    void Refill() override {}
    void OnUnderflow() override { m_nError = NRPERR_NOT_FOUND; }
    void OnOverflow() override { m_nError = NRPERR_NO_MEMORY; }
    std::vector<uint8_t> Written() const { return std::vector<uint8_t>(m_pBuffer, m_pCursor); }

private:
    void Over(size_t size)
    {
        m_pBuffer = m_bytes.data();
        m_pCursor = m_pBuffer;
        m_pEnd = m_pBuffer + size;
    }

    std::vector<uint8_t> m_bytes;
};
}  // namespace NrpTest
