// CFtrArray: the module's one container. It takes memory only from HcMemAllocate and raises
// HC_EXC_OUT_OF_MEMORY when a growth finds none; TryReserve and TryResize answer codes instead.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "HcBase.h"
#include "HcException.h"
#include "HcOs.h"

// Status word of CFtrArray::TryResize when the reservation failed.
constexpr uint32_t FTR_ARRAY_STATUS_NO_MEMORY = 0x1100;

// Stands for the module allocator; carries no data.
struct CFtrAllocator
{
    // count elements of elementSize bytes; a byte size that does not fit raises.
    static void* AllocateElements(size_t count, size_t elementSize)
    {
        if (elementSize != 0 && count > SIZE_MAX / elementSize)
            HcRaiseException(HC_EXC_OUT_OF_MEMORY);
        void* block = HcMemAllocate(static_cast<uint64_t>(count) * elementSize, nullptr, 0);
        if (block == nullptr)
            HcRaiseException(HC_EXC_OUT_OF_MEMORY);
        return block;
    }
    static void FreeElements(void* block) { HcMemFree(block); }
};

template <typename T>
class CFtrArray : private CFtrAllocator
{
    // Buffers are replaced by moving elements, so a growth takes exactly one block and an
    // element that owns memory (a nested array, an IIR core) is never deep-copied.
    static_assert(std::is_nothrow_move_constructible<T>::value, "elements must move without raising");
    static constexpr bool kPlain = std::is_trivially_copyable<T>::value;

public:
    CFtrArray() noexcept = default;

    CFtrArray(size_t count, const T& prototype)
    {
        if (count == 0)
            return;
        CNewBuffer fresh(count);
        ConstructCopies(fresh.buffer, 0, count, prototype);
        m_buffer = fresh.Release();
        m_length = m_capacity = count;
    }

    // Copy: a buffer of the source's capacity, not its length.
    CFtrArray(const CFtrArray& source)
    {
        if (source.m_capacity == 0)
            return;
        CNewBuffer fresh(source.m_capacity);
        ConstructFrom(fresh.buffer, source.m_buffer, source.m_length);
        m_buffer = fresh.Release();
        m_length = source.m_length;
        m_capacity = source.m_capacity;
    }

    CFtrArray(CFtrArray&& source) noexcept { Move(source); }

    CFtrArray& operator=(const CFtrArray& source)
    {
        AssignFrom(source);
        return *this;
    }

    CFtrArray& operator=(CFtrArray&& source) noexcept
    {
        Move(source);
        return *this;
    }

    ~CFtrArray() { ReleaseBuffer(); }

    T* Data() noexcept { return m_buffer; }
    const T* Data() const noexcept { return m_buffer; }
    size_t Length() const noexcept { return m_length; }
    size_t Capacity() const noexcept { return m_capacity; }
    bool IsEmpty() const noexcept { return m_length == 0; }
    T& operator[](size_t index) noexcept { return m_buffer[index]; }
    const T& operator[](size_t index) const noexcept { return m_buffer[index]; }
    T* begin() noexcept { return m_buffer; }
    T* end() noexcept { return m_buffer + m_length; }
    const T* begin() const noexcept { return m_buffer; }
    const T* end() const noexcept { return m_buffer + m_length; }

    void Reserve(size_t count)
    {
        if (m_capacity >= count)
            return;
        T* buffer = NewBuffer(count);
        size_t length = m_length;
        TransferInto(buffer, m_buffer, length);
        m_length = 0;
        ReleaseBuffer();
        m_buffer = buffer;
        m_length = length;
        m_capacity = count;
    }

    void Resize(size_t count, const T& value)
    {
        // The value may be one of our own elements: the new ones are built before the old
        // buffer goes.
        ResizeWith(count, [&value](T* buffer, size_t from, size_t to) { ConstructCopies(buffer, from, to, value); });
    }

    // New elements are value-initialised (zeros for plain types), so elements that cannot be
    // copied, such as IIR cores, can be held too.
    void Resize(size_t count)
    {
        ResizeWith(count, [](T* buffer, size_t from, size_t to) {
            ConstructRange(buffer, from, to, [](T* place) { ::new (static_cast<void*>(place)) T(); });
        });
    }

    void Assign(size_t count, const T& value)
    {
        if (m_capacity < count)
        {
            CNewBuffer fresh(count);
            ConstructCopies(fresh.buffer, 0, count, value);
            T* buffer = fresh.Release();
            ReleaseBuffer();
            m_buffer = buffer;
            m_length = m_capacity = count;
            return;
        }
        size_t overwrite = count < m_length ? count : m_length;
        for (size_t i = 0; i < overwrite; ++i)
            m_buffer[i] = value;
        if (count > m_length)
            ConstructCopies(m_buffer, m_length, count, value);
        else if (!kPlain)
            DestroyRange(m_buffer + count, m_length - count);
        m_length = count;
    }

    void Clear() noexcept
    {
        ReleaseBuffer();
        m_buffer = nullptr;
        m_length = m_capacity = 0;
    }

    // Inserts first..last before position; answers the position of the first inserted element.
    size_t InsertRange(size_t position, const T* first, const T* last)
    {
        static_assert(kPlain, "only plain elements are inserted");
        assert(position <= m_length);
        // Inserting from the array itself is not supported: the range would move under us.
        assert(!(first >= m_buffer && first < m_buffer + m_length));
        size_t count = static_cast<size_t>(last - first);
        if (count == 0)
            return position;
        if (m_capacity - m_length >= count)
        {
            std::memmove(m_buffer + position + count, m_buffer + position, (m_length - position) * sizeof(T));
            std::memcpy(m_buffer + position, first, count * sizeof(T));
            m_length += count;
            return position;
        }
        if (count > SIZE_MAX - m_length)
            HcRaiseException(HC_EXC_OUT_OF_MEMORY);
        size_t capacity = GrownCapacity(m_length + count);
        T* buffer = NewBuffer(capacity);
        CopyPlain(buffer, m_buffer, position);
        CopyPlain(buffer + position, first, count);
        CopyPlain(buffer + position + count, m_buffer + position, m_length - position);
        size_t length = m_length + count;
        m_length = 0;
        ReleaseBuffer();
        m_buffer = buffer;
        m_length = length;
        m_capacity = capacity;
        return position;
    }

    void Append(const T& value)
    {
        if (m_length < m_capacity)
        {
            ::new (static_cast<void*>(m_buffer + m_length)) T(value);
            ++m_length;
            return;
        }
        if (m_length == SIZE_MAX)
            HcRaiseException(HC_EXC_OUT_OF_MEMORY);
        size_t capacity = GrownCapacity(m_length + 1);
        CNewBuffer fresh(capacity);
        ::new (static_cast<void*>(fresh.buffer + m_length)) T(value);
        T* buffer = fresh.Release();
        size_t length = m_length;
        TransferInto(buffer, m_buffer, length);
        m_length = 0;
        Adopt(buffer, length + 1, capacity);
    }

    void AssignFrom(const CFtrArray& source)
    {
        if (&source == this)
            return;
        if (m_capacity < source.m_length)
        {
            // A failed reservation leaves the target empty.
            Clear();
            Reserve(source.m_length);
            ConstructFrom(m_buffer, source.m_buffer, source.m_length);
            m_length = source.m_length;
            return;
        }
        size_t overwrite = source.m_length < m_length ? source.m_length : m_length;
        for (size_t i = 0; i < overwrite; ++i)
            m_buffer[i] = source.m_buffer[i];
        if (source.m_length > m_length)
        {
            ConstructFrom(m_buffer + m_length, source.m_buffer + m_length, source.m_length - m_length);
        }
        else if (!kPlain)
        {
            DestroyRange(m_buffer + source.m_length, m_length - source.m_length);
        }
        m_length = source.m_length;
    }

    void Move(CFtrArray& source) noexcept
    {
        if (&source == this)
            return;
        ReleaseBuffer();
        m_buffer = source.m_buffer;
        m_length = source.m_length;
        m_capacity = source.m_capacity;
        source.m_buffer = nullptr;
        source.m_length = source.m_capacity = 0;
    }

    void Adopt(T* buffer, size_t length, size_t capacity) noexcept
    {
        ReleaseBuffer();
        m_buffer = buffer;
        m_length = length;
        m_capacity = capacity;
    }

    HRESULT TryReserve(size_t count)
    {
        try
        {
            Reserve(count);
        }
        catch (const HcRuntimeException& exception)
        {
            if (exception.code != HC_EXC_OUT_OF_MEMORY)
                throw;
            return HC_E_NRP_OUT_OF_MEMORY;
        }
        return S_OK;
    }

    uint32_t TryResize(size_t count, const T& value)
    {
        // The reservation may move the buffer; keep an element-of-ourselves value by index.
        const T* valuePointer = &value;
        bool own = m_length != 0 && valuePointer >= m_buffer && valuePointer < m_buffer + m_length;
        size_t ownIndex = own ? static_cast<size_t>(valuePointer - m_buffer) : 0;
        if (TryReserve(count) != S_OK)
            return FTR_ARRAY_STATUS_NO_MEMORY;
        Resize(count, own ? m_buffer[ownIndex] : value);
        return 0;
    }

private:
    static T* NewBuffer(size_t count) { return static_cast<T*>(AllocateElements(count, sizeof(T))); }

    // Growth of Resize: construct(buffer, from, to) builds the elements from..to-1.
    template <typename Construct>
    void ResizeWith(size_t count, Construct construct)
    {
        if (count <= m_length)
        {
            if (!kPlain)
                DestroyRange(m_buffer + count, m_length - count);
            m_length = count;
            return;
        }
        if (count <= m_capacity)
        {
            construct(m_buffer, m_length, count);
            m_length = count;
            return;
        }
        size_t capacity = GrownCapacity(count);
        CNewBuffer fresh(capacity);
        construct(fresh.buffer, m_length, count);
        T* buffer = fresh.Release();
        size_t length = m_length;
        TransferInto(buffer, m_buffer, length);
        m_length = 0;
        ReleaseBuffer();
        m_buffer = buffer;
        m_length = count;
        m_capacity = capacity;
    }

    // A new buffer that is given back unless released, so a raising copy leaks nothing.
    struct CNewBuffer
    {
        explicit CNewBuffer(size_t count) : buffer(NewBuffer(count)) {}
        ~CNewBuffer()
        {
            if (buffer != nullptr)
                FreeElements(buffer);
        }
        CNewBuffer(const CNewBuffer&) = delete;
        CNewBuffer& operator=(const CNewBuffer&) = delete;
        T* Release() noexcept
        {
            T* released = buffer;
            buffer = nullptr;
            return released;
        }
        T* buffer;
    };

    size_t GrownCapacity(size_t needed) const
    {
        if (m_capacity > SIZE_MAX / 2)
            HcRaiseException(HC_EXC_OUT_OF_MEMORY);
        size_t doubled = 2 * m_capacity;
        return doubled > needed ? doubled : needed;
    }

    static void CopyPlain(T* target, const T* source, size_t count)
    {
        if (count != 0)
            std::memcpy(static_cast<void*>(target), static_cast<const void*>(source), count * sizeof(T));
    }

    static void DestroyRange(T* first, size_t count) noexcept
    {
        for (size_t i = 0; i < count; ++i)
            first[i].~T();
    }

    // Moves count elements into raw memory and ends the sources.
    static void TransferInto(T* target, T* source, size_t count) noexcept
    {
        if (kPlain)
        {
            CopyPlain(target, source, count);
            return;
        }
        for (size_t i = 0; i < count; ++i)
        {
            ::new (static_cast<void*>(target + i)) T(std::move(source[i]));
            source[i].~T();
        }
    }

    // place(element) builds each of buffer[from..to); on a raise the ones built are destroyed.
    template <typename Place>
    static void ConstructRange(T* buffer, size_t from, size_t to, Place place)
    {
        size_t i = from;
        try
        {
            for (; i < to; ++i)
                place(buffer + i);
        }
        catch (...)
        {
            DestroyRange(buffer + from, i - from);
            throw;
        }
    }

    static void ConstructCopies(T* buffer, size_t from, size_t to, const T& value)
    {
        ConstructRange(buffer, from, to, [&value](T* place) { ::new (static_cast<void*>(place)) T(value); });
    }

    static void ConstructFrom(T* target, const T* source, size_t count)
    {
        if (kPlain)
        {
            CopyPlain(target, source, count);
            return;
        }
        ConstructRange(target, 0, count,
                       [target, source](T* place) { ::new (static_cast<void*>(place)) T(source[place - target]); });
    }

    // Destroys the elements in index order and gives an owned buffer back.
    void ReleaseBuffer() noexcept
    {
        if (!kPlain && m_buffer != nullptr)
            DestroyRange(m_buffer, m_length);
        if (m_capacity != 0 && m_buffer != nullptr)
            FreeElements(m_buffer);
    }

    T* m_buffer = nullptr;
    size_t m_length = 0;
    size_t m_capacity = 0;
};
