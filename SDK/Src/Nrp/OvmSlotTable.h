// A table of 100 values that inserters on several processors can fill at once: each raises an
// entry's claim count, and only the one that raised it from 0 to 1 takes the entry. Each
// counter and state change runs inside its own interrupt guard, which keeps out only what
// interrupts this processor.
#pragma once

#include <cstdint>

#include "NrpGuard.h"
#include "NrpObject.h"

class COvmSlotTable
{
public:
    static constexpr int32_t kEntries = 100;
    // Free with no used entry after it (every entry starts so), free with used entries after
    // it, used.
    static constexpr uint16_t kFreeToEnd = 2;
    static constexpr uint16_t kFree = 1;
    static constexpr uint16_t kUsed = 4;

    COvmSlotTable();
    ~COvmSlotTable();
    COvmSlotTable(const COvmSlotTable&) = delete;
    COvmSlotTable& operator=(const COvmSlotTable&) = delete;

    virtual void DeletingDestructor(uint32_t flags);

    // The index of the entry taken, -1 when all are used.
    int32_t Insert(uint64_t value);
    // Removes the first used entry and answers its value; 0 when none is used.
    uint64_t TakeFirst();
    // The next used entry after the cursor, which rests on it; -1 at the end.
    int32_t NextUsed();
    // An index outside the table or of a free entry changes nothing.
    void RemoveAt(int32_t index);
    // TakeFirst until it answers 0: a stored 0 ends the clearing.
    void ClearAll();

    uint16_t StateOf(int32_t index) const { return m_entries[index].state; }
    uint64_t ValueOf(int32_t index) const { return m_entries[index].value; }
    int32_t UsedCount() const { return m_nUsed; }

private:
    struct Entry
    {
        uint64_t value;
        uint16_t state;
        uint16_t claims;
    };

    Entry m_entries[kEntries];
    int32_t m_nCursor = -1;
    int32_t m_nUsed = 0;
    CNrpIrqGuard m_guard;
};
