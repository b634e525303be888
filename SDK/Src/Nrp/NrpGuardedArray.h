// A growable array of pointers that real-time code reads while one ordinary thread changes it.
//
// The buffer comes from OvmMemAllocate and goes back through OvmMemFree, always outside the
// guard; inside it only the buffer pointer, the capacity and the count change, so a reader sees
// the old buffer with the old count or the new one with the new count. A replaced buffer is
// given back only when no reader can still use it: the writer waits for the readers that are
// inside PtrArrayGet. Two writers must not change one array at the same time.
//
// Indexes are checked: a negative one, or a range past the count, changes nothing. Elements
// past the count up to the capacity have no defined value.
#pragma once

#include <atomic>
#include <cstdint>

#include "NrpGuard.h"

class CGuardedPtrArray
{
public:
    CGuardedPtrArray() { PtrArrayInit(); }
    ~CGuardedPtrArray() { PtrArrayFree(); }
    CGuardedPtrArray(const CGuardedPtrArray&) = delete;
    CGuardedPtrArray& operator=(const CGuardedPtrArray&) = delete;

    // An empty array: no buffer, count, capacity and grow step 0. Also after PtrArrayFree, which
    // leaves the array unusable until then.
    void PtrArrayInit();
    // Gives the buffer back and clears the array.
    void PtrArrayFree();
    // New elements are null. A grow step of -1 keeps the stored one; 0 grows by an eighth of the
    // count (4 to 1024 elements). The array stays as it was when memory is refused.
    void PtrArrayResize(int32_t count, int32_t growStep);
    // Null for an index outside the count. Safe from any context.
    void* PtrArrayGet(int32_t index) const;
    int32_t PtrArrayCount() const { return m_nCount.load(std::memory_order_acquire); }
    // Grows the count to index + 1 first when needed.
    void PtrArraySetAt(int32_t index, void* element);
    // 0 for an index outside the count, else stores and answers 1.
    uint32_t PtrArraySetExisting(int32_t index, void* element);
    // The element in `copies` slots from the index on, opening them before the element that is
    // there, or past the count.
    void PtrArrayInsertAt(int32_t index, void* element, int32_t copies);
    void PtrArrayInsertArray(int32_t index, const CGuardedPtrArray& other);
    // Appends the other's elements: the old count (the index of the first one), -1 when memory
    // is refused.
    int32_t PtrArrayAppend(const CGuardedPtrArray& other);
    void PtrArrayCopy(const CGuardedPtrArray& other);
    // Removes `count` elements from the index on; the slots they leave are cleared.
    void PtrArrayRemove(int32_t index, int32_t count);
    // A buffer of exactly the count.
    void PtrArrayFreeExtra();

    int32_t Capacity() const { return m_nCapacity; }
    int32_t GrowStep() const { return m_nGrowStep; }

private:
    using Slot = std::atomic<void*>;

    static void CheckLayout();
    static Slot* AllocateSlots(int64_t count);
    bool ResizeTo(int64_t count);
    // PtrArrayInsertAt for a valid index and count; false when memory is refused.
    bool OpenSlots(int32_t index, void* element, int32_t copies);
    // Puts a buffer in place; inside the guard.
    void Publish(Slot* buffer, int32_t capacity, int32_t count);
    // Gives a buffer back that was replaced, once no reader can use it any more.
    void Retire(Slot* buffer);
    Slot* Buffer() const { return m_pBuffer.load(std::memory_order_relaxed); }
    int32_t Count() const { return m_nCount.load(std::memory_order_relaxed); }
    void Store(int32_t index, void* element);

    std::atomic<Slot*> m_pBuffer;
    std::atomic<int32_t> m_nCount;
    int32_t m_nCapacity;
    int32_t m_nGrowStep;
    CNrpIrqGuard m_guard;
    // Odd while the writer puts a buffer in place.
    std::atomic<uint32_t> m_nSequence{0};
    // Readers inside PtrArrayGet.
    mutable std::atomic<int32_t> m_nReaders{0};
};
