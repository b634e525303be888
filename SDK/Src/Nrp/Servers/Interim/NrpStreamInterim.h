// Interim: the framework's data stream, reading side only; replaced by the framework's own.
#pragma once

#include <cstdint>
#include <cstring>

class CDataStream
{
public:
    explicit CDataStream(uint32_t mode) : m_mode(mode) {}
    virtual void DeletingDestructor(uint32_t) {}
    virtual void ReadBytes(void* destination, uint32_t count)
    {
        // Each round copies what is buffered; OnUnderflow must then move m_cursor and m_end to new
        // bytes or set m_error, or the loop never ends. With 10 wanted and 4 buffered, 4 are
        // copied and 6 remain for the next round.
        while (count > 0 && m_error == 0)
        {
            uint64_t k = count < uint64_t(m_end - m_cursor) ? count : uint64_t(m_end - m_cursor);
            // A null destination skips bytes: the cursor still moves on.
            if (k > 0 && destination != nullptr)
                std::memcpy(destination, m_cursor, k);
            m_cursor += k;
            if (destination != nullptr)
                destination = static_cast<uint8_t*>(destination) + k;
            count -= uint32_t(k);
            if (count > uint64_t(m_end - m_cursor))
                OnUnderflow();
        }
    }
    virtual void OnUnderflow() = 0;
    uint32_t GetError() const { return m_error; }

protected:
    uint32_t m_mode;
    uint32_t m_spare = 0;
    uint8_t* m_cursor = nullptr;
    uint8_t* m_end = nullptr;
    uint8_t* m_buffer = nullptr;
    uint32_t m_error = 0;
};
