/*
 * Size changes go through ResizeTo, which either moves the count inside the present buffer or
 * fills a fresh one, puts it in place with Publish and hands the old one to Retire. PtrArrayFree
 * and PtrArrayFreeExtra swap buffers in the same order. Readers take no lock: they register in
 * m_nReaders, which holds Retire back, and use m_nSequence to read buffer and count as a matching
 * pair. Code that calls ResizeTo must fetch the buffer pointer again afterwards, because the old
 * buffer may be gone.
 */
#include "NrpGuardedArray.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "OvmServices.h"

namespace
{
constexpr int32_t kKeepGrowStep = -1;
constexpr int32_t kMinimumGrowStep = 4;
constexpr int32_t kMaximumGrowStep = 1024;
constexpr int32_t kCountPerGrowElement = 8;
// AllocateSlots narrows the byte count to 32 bits, so a larger block is refused before the cast.
// With 8-byte slots that allows at most 536870911 elements.
constexpr uint64_t kLargestBlock = 0xFFFFFFFFull;
constexpr int64_t kLargestCount = INT32_MAX;
}  // namespace

// The asserts sit in a member function because the fields are private; they are checked at compile
// time, without a call.
void CGuardedPtrArray::CheckLayout()
{
    static_assert(offsetof(CGuardedPtrArray, m_pBuffer) == 0 && offsetof(CGuardedPtrArray, m_nCount) == HcLayout(8, 4) &&
                      offsetof(CGuardedPtrArray, m_nCapacity) == HcLayout(12, 8) &&
                      offsetof(CGuardedPtrArray, m_nGrowStep) == HcLayout(16, 12) &&
                      offsetof(CGuardedPtrArray, m_guard) >= HcLayout(20, 16),
                  "pointer array record: buffer, count, capacity, grow step, then the host's guard");
    static_assert(sizeof(Slot) == sizeof(void*), "an element is one pointer");
}

void CGuardedPtrArray::PtrArrayInit()
{
    m_pBuffer.store(nullptr, std::memory_order_relaxed);
    m_nCount.store(0, std::memory_order_relaxed);
    m_nCapacity = 0;
    m_nGrowStep = 0;
    m_guard.Init();
}

void CGuardedPtrArray::PtrArrayFree()
{
    Slot* buffer = Buffer();
    if (buffer != nullptr)
    {
        {
            CNrpGuardedSection section(m_guard);
            Publish(nullptr, 0, 0);
        }
        Retire(buffer);
    }
    m_nGrowStep = 0;
    m_guard.Delete();
}

CGuardedPtrArray::Slot* CGuardedPtrArray::AllocateSlots(int64_t count)
{
    uint64_t bytes = static_cast<uint64_t>(count) * sizeof(Slot);
    if (count <= 0 || count > kLargestCount || bytes > kLargestBlock)
        return nullptr;
    return static_cast<Slot*>(OvmMemAllocate(static_cast<uint32_t>(bytes)));
}

// Must run inside the guard: a reader that interrupted the writer on the same processor while the
// sequence is odd would spin in PtrArrayGet forever. Plain load and store are enough for the
// sequence because there is one writer.
void CGuardedPtrArray::Publish(Slot* buffer, int32_t capacity, int32_t count)
{
    uint32_t sequence = m_nSequence.load(std::memory_order_relaxed);
    m_nSequence.store(sequence + 1, std::memory_order_relaxed);
    m_pBuffer.store(buffer);
    m_nCapacity = capacity;
    m_nCount.store(count, std::memory_order_release);
    m_nSequence.store(sequence + 2, std::memory_order_release);
}

// Call after Publish and outside the guard, since it waits. The buffer store, this load and the
// reader's fetch_add and buffer load are all sequentially consistent: either the reader is counted
// here or it already gets the new buffer. Weaker orders would lose that.
void CGuardedPtrArray::Retire(Slot* buffer)
{
    if (buffer == nullptr)
        return;
    // A reader that came in after the new buffer was put in place uses that one; waiting for it
    // as well keeps the rule simple and the wait short.
    while (m_nReaders.load() != 0)
        YieldProcessor();
    OvmMemFree(buffer);
}

void CGuardedPtrArray::Store(int32_t index, void* element)
{
    CNrpGuardedSection section(m_guard);
    Buffer()[index].store(element, std::memory_order_release);
}

bool CGuardedPtrArray::ResizeTo(int64_t count)
{
    if (count < 0 || count > kLargestCount)
        return false;
    int32_t n = static_cast<int32_t>(count);
    Slot* buffer = Buffer();
    int32_t oldCount = Count();
    if (n == 0)
    {
        {
            CNrpGuardedSection section(m_guard);
            Publish(nullptr, 0, 0);
        }
        Retire(buffer);
        return true;
    }
    if (buffer == nullptr)
    {
        Slot* fresh = AllocateSlots(n);
        if (fresh == nullptr)
            return false;
        std::memset(static_cast<void*>(fresh), 0, static_cast<size_t>(n) * sizeof(Slot));
        CNrpGuardedSection section(m_guard);
        Publish(fresh, n, n);
        return true;
    }
    if (n <= m_nCapacity)
    {
        // Slots past the count may hold stale pointers, so they are nulled before the release
        // store shows them. With count 3 and n 5, slots 3 and 4 are cleared; when shrinking, the
        // loop does nothing and the capacity stays.
        for (int32_t i = oldCount; i < n; ++i)
            buffer[i].store(nullptr, std::memory_order_relaxed);
        m_nCount.store(n, std::memory_order_release);
        return true;
    }
    int64_t step = m_nGrowStep;
    // An old count of 20 gives 2, raised to 4; 100 gives 12; 10000 gives 1250, cut to 1024.
    if (step == 0)
        step = std::min<int64_t>(std::max<int64_t>(oldCount / kCountPerGrowElement, kMinimumGrowStep), kMaximumGrowStep);
    // Computed in 64 bits so that it cannot overflow; AllocateSlots refuses anything above
    // INT32_MAX, which makes the later cast lossless. A full array of 100 resized to 101 gets
    // capacity 112.
    int64_t capacity = std::max<int64_t>(n, int64_t{m_nCapacity} + step);
    Slot* fresh = AllocateSlots(capacity);
    if (fresh == nullptr)
        return false;
    for (int32_t i = 0; i < oldCount; ++i)
        fresh[i].store(buffer[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    for (int32_t i = oldCount; i < n; ++i)
        fresh[i].store(nullptr, std::memory_order_relaxed);
    {
        CNrpGuardedSection section(m_guard);
        Publish(fresh, static_cast<int32_t>(capacity), n);
    }
    Retire(buffer);
    return true;
}

void CGuardedPtrArray::PtrArrayResize(int32_t count, int32_t growStep)
{
    if (count < 0)
        return;
    // The new step is stored even if the resize then fails for lack of memory.
    if (growStep != kKeepGrowStep)
        m_nGrowStep = growStep;
    ResizeTo(count);
}

void* CGuardedPtrArray::PtrArrayGet(int32_t index) const
{
    if (index < 0)
        return nullptr;
    // Registering has to come before the buffer pointer is loaded, or Retire could free the buffer
    // in between.
    m_nReaders.fetch_add(1);
    Slot* buffer;
    int32_t count;
    for (;;)
    {
        uint32_t sequence = m_nSequence.load(std::memory_order_acquire);
        buffer = m_pBuffer.load();
        count = m_nCount.load(std::memory_order_acquire);
        // An even, unchanged sequence proves that no Publish ran between the two loads, so the
        // count belongs to this buffer.
        if ((sequence & 1) == 0 && m_nSequence.load(std::memory_order_acquire) == sequence)
            break;
        YieldProcessor();
    }
    void* element = index < count ? buffer[index].load(std::memory_order_acquire) : nullptr;
    // Release order keeps the element read ahead of leaving; after this the buffer may be freed.
    m_nReaders.fetch_sub(1, std::memory_order_release);
    return element;
}

void CGuardedPtrArray::PtrArraySetAt(int32_t index, void* element)
{
    // Setting index 6 with count 3 makes the count 7 and leaves slots 3 to 5 null. If memory is
    // refused, the element is dropped without notice.
    if (index < 0 || (index >= Count() && !ResizeTo(int64_t{index} + 1)))
        return;
    Store(index, element);
}

uint32_t CGuardedPtrArray::PtrArraySetExisting(int32_t index, void* element)
{
    if (index < 0 || index >= Count())
        return 0;
    Store(index, element);
    return 1;
}

bool CGuardedPtrArray::OpenSlots(int32_t index, void* element, int32_t copies)
{
    int32_t oldCount = Count();
    if (index < oldCount)
    {
        if (!ResizeTo(int64_t{oldCount} + copies))
            return false;
        Slot* buffer = Buffer();
        // Runs from the top down so that no element is overwritten before it has moved. With 4
        // elements, index 1 and 2 copies, 3 goes to 5, 2 to 4 and 1 to 3, which frees slots 1 and
        // 2.
        for (int32_t i = oldCount - 1; i >= index; --i)
            buffer[i + copies].store(buffer[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
        for (int32_t i = index; i < index + copies; ++i)
            buffer[i].store(nullptr, std::memory_order_relaxed);
    }
    else if (!ResizeTo(int64_t{index} + copies))
    {
        return false;
    }
    for (int32_t i = index; i < index + copies; ++i)
        Store(i, element);
    return true;
}

void CGuardedPtrArray::PtrArrayInsertAt(int32_t index, void* element, int32_t copies)
{
    if (index >= 0 && copies >= 1)
        OpenSlots(index, element, copies);
}

void CGuardedPtrArray::PtrArrayInsertArray(int32_t index, const CGuardedPtrArray& other)
{
    int32_t copies = other.PtrArrayCount();
    if (index < 0 || copies < 1 || !OpenSlots(index, other.PtrArrayGet(0), copies))
        return;
    // OpenSlots filled the whole range with the first element; each slot now gets its own.
    for (int32_t i = 0; i < copies && index + i < Count(); ++i)
        Store(index + i, other.PtrArrayGet(i));
}

int32_t CGuardedPtrArray::PtrArrayAppend(const CGuardedPtrArray& other)
{
    int32_t oldCount = Count();
    int32_t added = other.PtrArrayCount();
    if (!ResizeTo(int64_t{oldCount} + added))
        return -1;
    Slot* buffer = Buffer();
    for (int32_t i = 0; i < added; ++i)
        buffer[oldCount + i].store(other.PtrArrayGet(i), std::memory_order_release);
    return oldCount;
}

void CGuardedPtrArray::PtrArrayCopy(const CGuardedPtrArray& other)
{
    int32_t count = other.PtrArrayCount();
    // An empty source gives this array's buffer back; a refused allocation leaves the old
    // contents.
    if (!ResizeTo(count))
        return;
    Slot* buffer = Buffer();
    for (int32_t i = 0; i < count; ++i)
        buffer[i].store(other.PtrArrayGet(i), std::memory_order_release);
}

void CGuardedPtrArray::PtrArrayRemove(int32_t index, int32_t count)
{
    int32_t oldCount = Count();
    // A range that runs past the end is refused whole, not shortened; the 64-bit sum keeps a huge
    // count from wrapping.
    if (index < 0 || count < 1 || int64_t{index} + count > oldCount)
        return;
    Slot* buffer = Buffer();
    for (int32_t i = index + count; i < oldCount; ++i)
        buffer[i - count].store(buffer[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Lowered before the tail is cleared, so a reader that takes the new count cannot reach a
    // cleared slot. The capacity stays, even when all elements are removed.
    m_nCount.store(oldCount - count, std::memory_order_release);
    for (int32_t i = oldCount - count; i < oldCount; ++i)
        buffer[i].store(nullptr, std::memory_order_relaxed);
}

void CGuardedPtrArray::PtrArrayFreeExtra()
{
    int32_t count = Count();
    if (count == m_nCapacity)
        return;
    Slot* buffer = Buffer();
    Slot* fresh = nullptr;
    // With no elements left, fresh stays null and the array ends up without a buffer.
    if (count > 0)
    {
        fresh = AllocateSlots(count);
        if (fresh == nullptr)
            return;
        for (int32_t i = 0; i < count; ++i)
            fresh[i].store(buffer[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    {
        CNrpGuardedSection section(m_guard);
        Publish(fresh, count, count);
    }
    Retire(buffer);
}
