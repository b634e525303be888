/*
 * Keeps values in fixed entries that are claimed through a counter before they are filled. Insert
 * takes the first free entry it alone claims, and RemoveAt gives that claim up again. TakeFirst
 * and NextUsed stop early at kFreeToEnd and share one cursor, so a TakeFirst moves the place from
 * which NextUsed goes on.
 */
#include "OvmSlotTable.h"

COvmSlotTable::COvmSlotTable()
{
    for (Entry& entry : m_entries)
        entry = Entry{0, kFreeToEnd, 0};
    m_guard.Init();
}

COvmSlotTable::~COvmSlotTable() { m_guard.Delete(); }

void COvmSlotTable::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

int32_t COvmSlotTable::Insert(uint64_t value)
{
    for (int32_t i = 0; i < kEntries; ++i)
    {
        Entry& entry = m_entries[i];
        uint16_t claims;
        {
            CNrpGuardedSection section(m_guard);
            claims = ++entry.claims;
        }
        if ((entry.state == kFree || entry.state == kFreeToEnd) && claims == 1)
        {
            entry.value = value;
            entry.state = kUsed;
            CNrpGuardedSection section(m_guard);
            ++m_nUsed;
            return i;
        }
        // Takes back a claim that did not win. A used entry keeps its owner's claim, so a later
        // inserter counts 2 and moves on.
        CNrpGuardedSection section(m_guard);
        --entry.claims;
    }
    return -1;
}

uint64_t COvmSlotTable::TakeFirst()
{
    for (m_nCursor = 0; m_nCursor < kEntries && m_entries[m_nCursor].state != kFreeToEnd; ++m_nCursor)
    {
        if (m_entries[m_nCursor].state == kUsed)
        {
            uint64_t value = m_entries[m_nCursor].value;
            RemoveAt(m_nCursor);
            return value;
        }
    }
    return 0;
}

int32_t COvmSlotTable::NextUsed()
{
    for (m_nCursor = m_nCursor < kEntries ? m_nCursor + 1 : kEntries; m_nCursor < kEntries && m_entries[m_nCursor].state != kFreeToEnd; ++m_nCursor)
    {
        if (m_entries[m_nCursor].state == kUsed)
            return m_nCursor;
    }
    return -1;
}

void COvmSlotTable::RemoveAt(int32_t index)
{
    if (index < 0 || index >= kEntries)
        return;
    Entry& entry = m_entries[index];
    CNrpGuardedSection section(m_guard);
    if (entry.state != kUsed)
        return;
    // With entries 0 to 2 used, removing 2 marks it kFreeToEnd, while removing 0 marks it kFree so
    // that walks still reach 1.
    bool lastUsed = index == kEntries - 1 || m_entries[index + 1].state == kFreeToEnd;
    entry.state = lastUsed ? kFreeToEnd : kFree;
    --entry.claims;
    --m_nUsed;
}

void COvmSlotTable::ClearAll()
{
    while (TakeFirst() != 0)
    {
    }
}
