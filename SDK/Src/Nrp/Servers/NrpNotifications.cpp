/*
 * Keeps each client's notification entries in watches, samples the entries when a context's cycle
 * runs, and packs the samples into one buffer per watch that goes out when a delay has run out or
 * space is short. The server holds an array of contexts, each a list of watches, and each watch
 * owns its entries and its buffer. Adding, deleting and confirming take the sampling gate as a
 * change, while cycles take it as a pass, so the lists do not move under a running pass. An entry
 * answers with flags and a length, and Pass turns these into written samples, sends and removals.
 */
#include "NrpNotifications.h"

#include <cstring>
#include <new>

#include "HcOs.h"
#include "NrpMethodCall.h"
#include "NrpWatchServer.h"

namespace
{
// Least common multiple by Euclid's algorithm: for 4 and 6 the loop ends with x = 2, and 4 / 2 * 6
// gives 12. Dividing before multiplying, in 64 bits, avoids overflow, and a result above 32 bits
// is clamped to UINT32_MAX. At least one argument must be non-zero, or the division is by zero;
// Pass starts from 1 and passes in range counts above 0.
uint32_t Lcm(uint32_t a, uint32_t b)
{
    uint32_t x = a, y = b;
    while (y != 0)
    {
        uint32_t r = x % y;
        x = y;
        y = r;
    }
    const uint64_t l = uint64_t{a} / x * b;
    return l > UINT32_MAX ? UINT32_MAX : uint32_t(l);
}

bool InContextModes(uint32_t mode) { return mode >= NRP_TRANS_CONTEXT_FIRST && mode <= NRP_TRANS_CONTEXT_LAST; }

// Sizes of zero and sizes that do not fit 32 bits give nullptr, just like a failed allocation, so
// callers have one failure case to handle.
void* Allocate(uint64_t size) { return size == 0 || size > UINT32_MAX ? nullptr : HcMemAllocate(size, nullptr, 0); }
void Free(void* block)
{
    if (block != nullptr)
        HcMemFree(block);
}
}  // namespace

// Takes the first eight bytes of the address as a number. It serves as the hash key into
// m_clientModes, so whoever fills that map must build the key in the same way.
uint64_t NrpAddressKey(const OvmAddr& address)
{
    uint64_t key = 0;
    std::memcpy(&key, &address, sizeof key);
    return key;
}

// ---- The gate --------------------------------------------------------------------------------

bool CNrpSamplingGate::EnterPass()
{
    // The state holds the number of running passes in its low bits and CHANGING as a flag above
    // them. A failed exchange reloads state, so the flag is tested again before each attempt. A
    // pass never waits here: it gets false and the caller skips its sampling. Each true must be
    // paired with one LeavePass.
    uint32_t state = m_nState.load(std::memory_order_acquire);
    do
    {
        if ((state & CHANGING) != 0)
            return false;
    } while (!m_nState.compare_exchange_weak(state, state + 1, std::memory_order_acquire));
    return true;
}

void CNrpSamplingGate::EnterChange()
{
    // Takes the gate in two steps. Setting CHANGING first shuts out new passes and other changes;
    // only then does the second loop wait for the running passes to count down to zero. In the
    // opposite order new passes could keep the count above zero for ever. A thread that already
    // holds a pass or a change must not come here, since it would spin waiting for itself.
    uint32_t state = m_nState.load(std::memory_order_relaxed);
    for (;;)
    {
        if ((state & CHANGING) == 0 &&
            m_nState.compare_exchange_weak(state, state | CHANGING, std::memory_order_acquire))
            break;
        YieldProcessor();
        state = m_nState.load(std::memory_order_relaxed);
    }
    while ((m_nState.load(std::memory_order_acquire) & ~CHANGING) != 0)
        YieldProcessor();
}

// ---- Entries ---------------------------------------------------------------------------------

CNrpNotificationEntry::CNrpNotificationEntry()
    : m_nHandle(0), m_bFree(true), m_nTransMode(0), m_nSampleLength(0), m_nInvokeId(0), m_nDueThreshold(0),
      m_nDelayFactor(1), m_nLastSampleTime(0), m_nMaxDelay(0), m_nLastSendTime(0), m_nGroup(0), m_nOffset(0),
      m_pPrevious(nullptr), m_kept{}, m_bChangePending(0), m_pServer(nullptr), m_pWatch(nullptr), m_nRangeCount(0),
      m_nElementSize(0), m_nBitPosition(-1), m_pRangeAddress(nullptr), m_nHeldHandle(0)
{
}

CNrpNotificationEntry::~CNrpNotificationEntry()
{
    Free(m_pPrevious);
    m_pPrevious = nullptr;
}

void CNrpNotificationEntry::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

bool CNrpNotificationEntry::IsCyclicKind() const
{
    return m_nTransMode == NRP_TRANS_CYCLIC || m_nTransMode == NRP_TRANS_EVERYCYCLE || InContextModes(m_nTransMode);
}

uint32_t CNrpNotificationEntry::Init(uint32_t handle, uint32_t invokeId, uint32_t group, uint32_t offset,
                                     const NrpNotificationAttrib* attrib, CNrpWatchServerR0* server,
                                     CNrpWatch* watch, uint32_t heldHandle)
{
    // Fills the entry from the request and takes one trial reading where the mode needs it. The
    // sample length and the reference on the held handle are set last, so an early error return
    // leaves no reference behind and a length of 0, which Pass skips.
    m_nHandle = handle;
    m_bFree = false;
    m_nTransMode = attrib->transMode;
    m_nInvokeId = invokeId;
    m_nGroup = group;
    m_nOffset = offset;
    m_pServer = server;
    m_pWatch = watch;
    m_nMaxDelay = attrib->maxDelay;
    std::memcpy(m_kept, attrib->reserved, sizeof m_kept);
    m_nDelayFactor = 1;
    m_bChangePending = 0;
    m_nHeldHandle = 0;
    m_nBitPosition = -1;
    m_pRangeAddress = nullptr;

    NrpHandleEntry* held = heldHandle != 0 ? server->NrpGetDynSymbolArrayEntry(heldHandle, nullptr) : nullptr;
    const bool heldCalls = held != nullptr && (held->flags & (NRP_ENTRY_CALLS | NRP_ENTRY_NOTIFYMETHODS)) != 0;
    // Only an element list keeps counts in the second field of a plain entry.
    if (held != nullptr && !heldCalls && (held->flags & NRP_ENTRY_PROPERTY) == 0 && NrpEntryOpenDims(held) == 0)
    {
        m_nRangeCount = held->second.elements.count;
        m_nElementSize = held->second.elements.size;
    }

    const uint32_t tick = server->GetNotificationTick();
    const bool contextMode = m_nTransMode == NRP_TRANS_EVERYCYCLE || m_nTransMode == NRP_TRANS_CONTEXT_ONCHANGE;
    // Half a tick is taken off so that a cycle arriving slightly early still counts as due: with a
    // tick of 10000 and a cycle time of 50000 the threshold is 45000. A cycle time no longer than
    // the tick gives 0, due on every pass. In the two context modes cycleTime selects the context
    // in AddNotification, so it is not used as a time here.
    m_nDueThreshold = !contextMode && attrib->cycleTime > tick ? attrib->cycleTime - tick / 2 : 0;
    m_nLastSendTime = m_nLastSampleTime = server->NrpGetCurrentTime();

    uint32_t length = attrib->length;
    if (m_nTransMode == NRP_TRANS_ONCHANGE || m_nTransMode == NRP_TRANS_CONTEXT_ONCHANGE)
    {
        if (held != nullptr && (held->flags & NRP_ENTRY_NOTIFYMETHODS) != 0)
        {
            NrpNotificationMethods* pair = held->second.notification;
            if (pair == nullptr || pair->second == nullptr || pair->secondResultSize == 0)
                return NRPERR_INVALID_PARAMETER;
            const uint32_t half = pair->secondResultSize;
            // Two halves of the same size: the first keeps the last result of the second method,
            // the other receives the new result in SampleOnChange, and the two are compared.
            m_pPrevious = static_cast<uint8_t*>(Allocate(2 * uint64_t{half}));
            if (m_pPrevious == nullptr)
                return NRPERR_NO_MEMORY;
            // The first half is inverted below, so a byte the method leaves alone goes from 0xFF
            // to 0 and matches the zeroed second half. Bytes that the method does write end up
            // inverted, which makes the first comparison see a change as long as the method
            // answers the same again.
            std::memset(m_pPrevious, 0xFF, half);
            std::memset(m_pPrevious + half, 0, half);
            uint32_t out = half;
            if (uint32_t r = server->CallNotificationMethod(held, pair, 1, &out, m_pPrevious))
                return r;
            for (uint32_t i = 0; i < half; ++i)
                m_pPrevious[i] = uint8_t(~m_pPrevious[i]);
        }
        else
        {
            // A zero length gets nullptr from Allocate, so an on-change request without a length
            // ends here with NRPERR_NO_MEMORY.
            m_pPrevious = static_cast<uint8_t*>(Allocate(length));
            if (m_pPrevious == nullptr)
                return NRPERR_NO_MEMORY;
            if (uint32_t r = server->NrpReadValue(group, offset, &length, m_pPrevious))
                return r;
            // Storing the complement of the current value makes the first comparison differ even
            // if the value never moves, so the client receives an initial sample.
            for (uint32_t i = 0; i < attrib->length; ++i)
                m_pPrevious[i] = uint8_t(~m_pPrevious[i]);
        }
        // Moving the last send back by one full delay, with a change marked pending, lets the
        // first pass ask for a send without waiting for maxDelay.
        m_nLastSendTime -= m_nMaxDelay;
        m_bChangePending = 1;
    }
    else if (length == 0)
    {
        // With no length requested, a read with length 0 lets NrpReadValue put the real length
        // into the variable; the single byte just supplies a valid address. If the length is still
        // 0 afterwards, Pass skips the entry.
        uint8_t probe = 0;
        if (uint32_t r = server->NrpReadValue(group, offset, &length, &probe))
            return r;
    }
    if (heldCalls)
    {
        // Only handles that lead to calls are held. The count taken here is given back by
        // ReleaseHandle, which must run before the entry is destroyed because the destructor does
        // not do it.
        m_nHeldHandle = heldHandle;
        ++held->count;
    }
    m_nSampleLength = length;
    return 0;
}

// Looks up a handle and returns nullptr unless it is dynamic, belongs to the current symbol
// version and still has a count. Looking it up again for each sample, rather than keeping the
// pointer, lets an entry notice that its symbol table has been replaced.
NrpHandleEntry* CNrpNotificationEntry::LiveEntry(uint32_t handle)
{
    // A handle of a table that a download replaced names nothing any more.
    if (handle == 0 || !NrpIsDynamicHandle(handle) || NrpHandleVersion(handle) != m_pServer->SymbolVersion())
        return nullptr;
    NrpHandleEntry* entry = m_pServer->NrpGetDynSymbolArrayEntry(handle, nullptr);
    return entry != nullptr && entry->count != 0 ? entry : nullptr;
}

bool CNrpNotificationEntry::TakeHeld(uint32_t& length, NrpHandleEntry*& held)
{
    // An entry without a held handle succeeds with held set to nullptr. If the handle was held but
    // is dead, the zero length, together with the NRP_SAMPLE_FAILED its callers return, makes Pass
    // delete the entry.
    held = LiveEntry(m_nHeldHandle);
    if (m_nHeldHandle != 0 && held == nullptr)
    {
        length = 0;
        return false;
    }
    return true;
}

void CNrpNotificationEntry::ReleaseHandle()
{
    if (m_nHeldHandle != 0)
    {
        // After the table has been replaced the old handle number may no longer belong to this
        // entry, so it is just forgotten instead of being released.
        if (LiveEntry(m_nHeldHandle) != nullptr)
            m_pServer->NrpReleaseHandle(m_nHeldHandle, nullptr);
        m_nHeldHandle = 0;
    }
}

bool CNrpNotificationEntry::MaxDelayPassed(uint64_t t)
{
    // The signed difference keeps a last send time that lies in the future, as AddEntry may set
    // it, from looking like a huge wait. The factor stretches the delay: maxDelay 1000 with factor
    // 3 needs 3000. A true answer also restarts the window at t, so asking twice with the same t
    // does not give true twice unless the delay is 0.
    const int64_t waited = int64_t(t - m_nLastSendTime);
    if (waited < int64_t(uint64_t{m_nMaxDelay} * m_nDelayFactor))
        return false;
    m_nLastSendTime = t;
    return true;
}

uint32_t CNrpNotificationEntry::Sample(uint64_t t, uint32_t& length, void* buffer)
{
    if (IsFree())
        return 0;
    // Chooses the sampler by mode. The result is a set of flags: SEND asks for the buffer to go
    // out, WRITTEN says that length bytes now lie in buffer. SEND may come without WRITTEN, and
    // then length keeps its non-zero value so that Pass does not delete the entry.
    if (m_nTransMode == NRP_TRANS_CYCLIC || InContextModes(m_nTransMode))
        return SampleCyclic(t, length, buffer);
    if (m_nTransMode == NRP_TRANS_ONCHANGE || m_nTransMode == NRP_TRANS_CONTEXT_ONCHANGE)
        return SampleOnChange(t, length, buffer);
    if (m_nTransMode == NRP_TRANS_EVERYCYCLE)
        return SampleEveryCycle(t, length, buffer);
    return 0;
}

bool CNrpNotificationEntry::StartSample(uint64_t t, uint32_t& length, const void* buffer, int64_t& elapsed,
                                        uint32_t& result)
{
    // A negative elapsed time is normal for a new entry whose last sample time was rounded up by
    // AddEntry: it stays quiet, with result 0, until that moment is reached.
    elapsed = int64_t(t - m_nLastSampleTime);
    result = 0;
    if (elapsed < 0)
        return false;
    if (buffer == nullptr)
    {
        length = 0;
        result = NRP_SAMPLE_FAILED;
        return false;
    }
    return true;
}

uint32_t CNrpNotificationEntry::ReadSample(uint32_t& length, void* buffer, uint32_t result)
{
    // A failed read reports length 0, and Pass deletes the entry because of it. Failing calls
    // through a held handle are treated more mildly in SampleCyclic: they leave the length alone
    // and the entry stays.
    if (m_pServer->NrpReadValue(m_nGroup, m_nOffset, &length, buffer) != 0)
    {
        length = 0;
        return NRP_SAMPLE_FAILED;
    }
    return length != 0 ? result | NRP_SAMPLE_WRITTEN : result;
}

uint32_t CNrpNotificationEntry::SampleEveryCycle(uint64_t t, uint32_t& length, void* buffer)
{
    int64_t elapsed = 0;
    uint32_t result = 0;
    if (!StartSample(t, length, buffer, elapsed, result))
        return result;
    result = MaxDelayPassed(t) ? NRP_SAMPLE_SEND : 0;
    m_nLastSampleTime = t;
    return ReadSample(length, buffer, result);
}

uint32_t CNrpNotificationEntry::SampleCyclic(uint64_t t, uint32_t& length, void* buffer)
{
    int64_t elapsed = 0;
    uint32_t result = 0;
    if (!StartSample(t, length, buffer, elapsed, result))
        return result;
    // The send window is tested before the sampling threshold because the two run separately: an
    // entry that is not due for a new sample can still ask for the samples already in the buffer
    // to be sent.
    result = MaxDelayPassed(t) ? NRP_SAMPLE_SEND : 0;
    if (elapsed < int64_t{m_nDueThreshold})
        return result;
    m_nLastSampleTime = t;
    NrpHandleEntry* held = nullptr;
    if (!TakeHeld(length, held))
        return NRP_SAMPLE_FAILED;
    if (held != nullptr && (held->flags & NRP_ENTRY_NOTIFYMETHODS) != 0)
    {
        if ((held->flags & NRP_ENTRY_NOTIFYUNLOCKED) != 0)
        {
            // For unlocked methods the hook is told about the due sample instead, and nothing is
            // put in the buffer, so WRITTEN stays clear.
            m_pServer->NrpNotifyHook(&m_pWatch->Client(), m_nHandle, length, t, m_nHeldHandle);
            return result;
        }
        uint32_t out = length;
        if (m_pServer->CallNotificationMethod(held, held->second.notification, 0, &out, buffer) == 0 && out > 0)
        {
            length = out;
            result |= NRP_SAMPLE_WRITTEN;
        }
        return result;
    }
    if (held != nullptr)
    {
        uint32_t out = length;
        if (m_pServer->CallHeldGetter(held, &out, buffer) == 0 && out > 0)
        {
            length = out;
            result |= NRP_SAMPLE_WRITTEN;
        }
        return result;
    }
    return ReadSample(length, buffer, result);
}

uint32_t CNrpNotificationEntry::SampleOnChange(uint64_t t, uint32_t& length, void* buffer)
{
    int64_t elapsed = 0;
    uint32_t result = 0;
    // Without m_pPrevious there is nothing to compare with, so that case is passed on as a missing
    // buffer and ends in the same failure.
    if (!StartSample(t, length, m_pPrevious != nullptr ? buffer : nullptr, elapsed, result))
        return result;
    // MaxDelayPassed must stand first, since it restarts the window even when no change is
    // pending. A change found further down is marked pending after this test, so it asks for a
    // send in a later pass: with maxDelay 0, a change written in one pass raises SEND in the next
    // one.
    if (MaxDelayPassed(t) && m_bChangePending != 0)
    {
        m_bChangePending = 0;
        result |= NRP_SAMPLE_SEND;
    }
    if (elapsed < int64_t{m_nDueThreshold})
        return result;
    m_nLastSampleTime = t;
    NrpHandleEntry* held = nullptr;
    if (!TakeHeld(length, held))
        return NRP_SAMPLE_FAILED;
    if (held != nullptr && (held->flags & NRP_ENTRY_NOTIFYMETHODS) != 0)
    {
        NrpNotificationMethods* pair = held->second.notification;
        const uint32_t half = pair->secondResultSize;
        uint32_t out = half;
        // The cheap question comes first: the second method fills the other half, and the first
        // method, which delivers the value itself, is called only if that half differs from the
        // stored one.
        if (m_pServer->CallNotificationMethod(held, pair, 1, &out, m_pPrevious + half) == 0 &&
            std::memcmp(m_pPrevious, m_pPrevious + half, half) != 0)
        {
            std::memcpy(m_pPrevious, m_pPrevious + half, half);
            if ((held->flags & NRP_ENTRY_NOTIFYUNLOCKED) != 0)
            {
                m_pServer->NrpNotifyHook(&m_pWatch->Client(), m_nHandle, length, t, m_nHeldHandle);
                return result;
            }
            out = length;
            if (m_pServer->CallNotificationMethod(held, pair, 0, &out, buffer) == 0)
            {
                length = out;
                m_bChangePending = 1;
                result |= NRP_SAMPLE_WRITTEN;
            }
        }
        return result;
    }
    if (m_pServer->NrpReadValue(m_nGroup, m_nOffset, &length, buffer) != 0)
    {
        length = 0;
        return NRP_SAMPLE_FAILED;
    }
    const uint32_t compared = length < m_nSampleLength ? length : m_nSampleLength;
    // A read shorter than the agreed length counts as a change even if its bytes match: with
    // m_nSampleLength 8 and 4 bytes read, compared is 4 and the sample is written with length 4.
    if (compared == m_nSampleLength && std::memcmp(buffer, m_pPrevious, compared) == 0)
        return result;
    std::memcpy(m_pPrevious, buffer, compared);
    m_bChangePending = 1;
    return result | NRP_SAMPLE_WRITTEN;
}

uint32_t CNrpNotificationEntry::SampleRange(uint64_t t, uint32_t& length, void* buffer, uint32_t step,
                                            uint32_t steps)
{
    // Samples one element of an element list per step, so that a list can be spread over the steps
    // of one cycle. Entries without a list are sampled in step 0 and ignored in the others,
    // otherwise they would be repeated in every step.
    if (m_nRangeCount == 0)
        return step == 0 ? Sample(t, length, buffer) : 0;
    if (IsFree())
        return 0;
    if (!(m_nTransMode == NRP_TRANS_CYCLIC || m_nTransMode == NRP_TRANS_EVERYCYCLE || InContextModes(m_nTransMode)) ||
        m_nGroup != 0xF005)
        return 0;
    int64_t elapsed = 0;
    uint32_t result = 0;
    if (!StartSample(t, length, buffer, elapsed, result))
        return result;
    result = MaxDelayPassed(t) ? NRP_SAMPLE_SEND : 0;
    // The elements share the cycle time, so each is due after its part of it: a threshold of 10000
    // with 5 elements gives 2000.
    const uint32_t due = m_nRangeCount >= 2 ? m_nDueThreshold / m_nRangeCount : m_nDueThreshold;
    if (elapsed < int64_t{due})
        return result;
    m_nLastSampleTime = t;
    // An element list does not take a held handle of its own in Init, so its offset is used, which
    // in this group is the symbol handle.
    NrpHandleEntry* held = LiveEntry(m_nHeldHandle != 0 ? m_nHeldHandle : m_nOffset);
    const bool bits = held != nullptr && (held->flags & NRP_ENTRY_BITADDRESS) != 0;
    const uint64_t total = uint64_t{m_nRangeCount} * length;
    // For bit values the total counts bits and is rounded up to whole bytes: 12 elements of length
    // 1 need 2 bytes.
    const uint64_t expected = bits ? (total + 7) / 8 : total;
    // Step 0 finds the start of the list for the whole cycle, and the later steps reuse the
    // address and bit position it left. An address is accepted only if the lookup answers exactly
    // the expected size; a list of another size is not sampled. The handle entry keeps the address
    // as well, which spares the lookup in later cycles.
    if (step == 0 && held != nullptr)
    {
        m_pRangeAddress = held->dataAddress;
        if (m_pRangeAddress == nullptr && expected <= UINT32_MAX)
        {
            uint32_t answered = uint32_t(expected);
            m_pRangeAddress = m_pServer->NrpGetDataAddress(held->group, held->offset, &answered);
            if (answered != expected)
                m_pRangeAddress = nullptr;
            held->dataAddress = m_pRangeAddress;
        }
        m_nBitPosition = bits ? int32_t(held->offset & 7) : -1;
    }
    // steps is a common multiple of all range counts in the watch, so an element is due only where
    // the division comes out even. With 4 elements and 12 steps, steps 0, 3, 6 and 9 deliver
    // elements 0, 1, 2 and 3. Pass uses steps = 1 for step 0, which gives element 0.
    if (steps == 0 || (uint64_t{step} * m_nRangeCount) % steps != 0 || m_pRangeAddress == nullptr)
        return result;
    // Same division in bytes: step 6 of 12 with 4 elements of size 2 gives 6 * 4 * 2 / 12 = 4, the
    // start of element 2. Multiplying first matters, as step / steps alone would round to 0.
    const uint64_t at = uint64_t{step} * m_nRangeCount * m_nElementSize / steps;
    auto* base = static_cast<const uint8_t*>(m_pRangeAddress);
    if (bits)
    {
        // at counts bits here and is added to the bit where the list starts: start bit 6 and at =
        // 3 give bit 9, which is bit 1 of byte 1. The bit is delivered as a whole byte holding 0
        // or 1.
        const uint64_t bit = uint64_t(m_nBitPosition) + at;
        *static_cast<uint8_t*>(buffer) = uint8_t((base[bit / 8] >> (bit % 8)) & 1);
        length = 1;
    }
    else
    {
        m_pServer->Lock();
        std::memcpy(buffer, base + at, length);
        m_pServer->Unlock();
    }
    return result | NRP_SAMPLE_WRITTEN;
}

uint32_t CNrpNotificationEntry::Unused() { return 0; }
bool CNrpNotificationEntry::IsFree() { return m_bFree; }
void CNrpNotificationEntry::SetHandle(uint32_t handle)
{
    m_nHandle = handle;
    m_bFree = false;
}
void CNrpNotificationEntry::MakeFree()
{
    // A free entry reports sample length 0, so Pass steps over it. A held handle is not given back
    // here; that is left to ReleaseHandle.
    m_bFree = true;
    m_nHandle = 0;
    Free(m_pPrevious);
    m_pPrevious = nullptr;
}
uint32_t CNrpNotificationEntry::GetHandle() { return m_nHandle; }
uint32_t CNrpNotificationEntry::GetSampleLength() { return m_bFree ? 0 : m_nSampleLength; }
uint32_t CNrpNotificationEntry::AddDelayFactor(uint32_t n)
{
    m_nDelayFactor += n;
    return m_nDelayFactor;
}
uint64_t CNrpNotificationEntry::GetLastSampleTime() { return m_nLastSampleTime; }
void CNrpNotificationEntry::SetLastSampleTime(uint64_t t) { m_nLastSampleTime = t; }
uint64_t CNrpNotificationEntry::GetLastSendTime() { return m_nLastSendTime; }
void CNrpNotificationEntry::SetLastSendTime(uint64_t t) { m_nLastSendTime = t; }
uint32_t CNrpNotificationEntry::GetMaxDelay() { return m_nMaxDelay; }
uint32_t CNrpNotificationEntry::GetRangeCount() { return m_nRangeCount; }

// ---- The entry array ---------------------------------------------------------------------------

CNrpNotificationEntryArray::~CNrpNotificationEntryArray()
{
    // The entries were built with placement new in raw memory, so each is destroyed by hand before
    // the block is freed. Held handles are not released at this point; CNrpWatch does that in its
    // own destructor, which runs before this one.
    for (uint32_t i = 0; i < m_nCount; ++i)
        m_pEntries[i].CNrpNotificationEntry::~CNrpNotificationEntry();
    Free(m_pEntries);
    m_guard.Delete();
}

// Raises the number of entries to count, constructing the new ones empty. The entries may move, so
// references taken before the call are void after it. If memory runs out the array is left as it
// was.
bool CNrpNotificationEntryArray::Grow(uint32_t count)
{
    if (count <= m_nCapacity)
    {
        for (uint32_t i = m_nCount; i < count; ++i)
            new (&m_pEntries[i]) CNrpNotificationEntry();
        m_nCount = count;
        return true;
    }
    uint32_t step = m_nGrowStep;
    // Without a fixed step the array grows by an eighth of its entries, held between 4 and 1024:
    // 16 entries grow by 4, 100 by 12 and 80000 by 1024.
    if (step == 0)
        step = m_nCount / 8 < 4 ? 4 : (m_nCount / 8 > 1024 ? 1024 : m_nCount / 8);
    uint64_t capacity = uint64_t{m_nCapacity} + step;
    if (capacity < count)
        capacity = count;
    const uint64_t bytes = capacity * sizeof(CNrpNotificationEntry);
    void* block = Allocate(bytes);
    if (block == nullptr)
        block = Allocate(bytes);
    if (block == nullptr)
        return false;
    auto* fresh = static_cast<CNrpNotificationEntry*>(block);
    // The entries move: the copies own the previous-sample buffers, the old storage is only freed.
    for (uint32_t i = 0; i < m_nCount; ++i)
        new (&fresh[i]) CNrpNotificationEntry(m_pEntries[i]);
    for (uint32_t i = m_nCount; i < count; ++i)
        new (&fresh[i]) CNrpNotificationEntry();
    CNrpNotificationEntry* old = m_pEntries;
    {
        // Copying is finished before the guard is taken, so the guard covers just the switch of
        // pointer, capacity and count, which must be seen together.
        CNrpGuardedSection section(m_guard);
        m_pEntries = fresh;
        m_nCapacity = uint32_t(capacity);
        m_nCount = count;
    }
    Free(old);
    return true;
}

void CNrpNotificationEntryArray::RemoveAt(uint32_t index)
{
    if (index >= m_nCount)
        return;
    m_pEntries[index].CNrpNotificationEntry::~CNrpNotificationEntry();
    // Closes the gap and keeps the order, on which m_nFirstSender relies. Each copy takes over the
    // previous-sample buffer, so the source pointer is cleared before its destructor runs;
    // otherwise the buffer would be freed while the copy still uses it.
    for (uint32_t i = index; i + 1 < m_nCount; ++i)
    {
        new (&m_pEntries[i]) CNrpNotificationEntry(m_pEntries[i + 1]);
        m_pEntries[i + 1].m_pPrevious = nullptr;
        m_pEntries[i + 1].CNrpNotificationEntry::~CNrpNotificationEntry();
    }
    --m_nCount;
}

// ---- Watches -----------------------------------------------------------------------------------

CNrpWatch::CNrpWatch(const OvmAddr& client, CNrpWatchServerR0* server)
    : m_client(client), m_pBuffer(nullptr), m_pCursor(nullptr), m_pServer(server), m_nFirstSender(-1),
      m_nCapacity(0), m_nBufferSize(0), m_pTimeConversion(nullptr), m_nTimeMode(0)
{
    m_guard.Init();
}

CNrpWatch::~CNrpWatch()
{
    // Handles are released in the body because the entry array is a member and is destroyed only
    // after it, by destructors that do not release them.
    for (uint32_t i = 0; i < m_entries.Count(); ++i)
        m_entries[i].ReleaseHandle();
    Free(m_pBuffer);
    HcReleaseAndClear(m_pTimeConversion);
    m_guard.Delete();
}

void CNrpWatch::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

bool CNrpWatch::Allocate(uint64_t capacity)
{
    const uint64_t size = capacity + NRP_WATCH_EXTRA;
    m_pBuffer = static_cast<uint8_t*>(::Allocate(size));
    if (m_pBuffer == nullptr)
        return false;
    // Clearing the start of the buffer sets the stamp count, its first four bytes, to 0. The first
    // stamp begins right behind that count.
    std::memset(m_pBuffer, 0, NRP_WATCH_EXTRA);
    m_pCursor = m_pBuffer + 4;
    m_nCapacity = capacity;
    m_nBufferSize = size;
    return true;
}

uint32_t CNrpWatch::GrowTo(uint32_t length)
{
    // The new length must be larger than the present capacity, as AddNotification checks, because
    // the whole old buffer is copied into the new one. Stamps that wait to be sent survive this.
    const uint64_t size = uint64_t{length} + NRP_WATCH_EXTRA;
    auto* fresh = static_cast<uint8_t*>(::Allocate(size));
    if (fresh == nullptr)
        return NRPERR_INVALID_WATCH_SIZE;
    std::memset(fresh, 0, size);
    std::memcpy(fresh, m_pBuffer, m_nBufferSize);
    uint8_t* old = m_pBuffer;
    {
        CNrpGuardedSection section(m_guard);
        // The cursor is carried over as an offset, since it points into the old block. m_pWrite
        // needs no such care: StartStamp sets it at the beginning of each pass, and no pass runs
        // during a change.
        m_pCursor = fresh + (m_pCursor - old);
        m_pBuffer = fresh;
        m_nCapacity = length;
        m_nBufferSize = size;
    }
    Free(old);
    return 0;
}

uint32_t CNrpWatch::StampCount() const { return NrpGetU32(m_pBuffer, 0); }
void CNrpWatch::SetStampCount(uint32_t count) { NrpPutU32(m_pBuffer, 0, count); }

int64_t CNrpWatch::FindEntry(uint32_t handle)
{
    for (uint32_t i = 0; i < m_entries.Count(); ++i)
    {
        if (!m_entries[i].IsFree() && m_entries[i].GetHandle() == handle)
            return i;
    }
    return -1;
}

void CNrpWatch::DeleteEntry(uint32_t index)
{
    // The handle must go first, since RemoveAt destroys the entry. m_nFirstSender is an index, so
    // it follows the shift: if it is 5 and entry 2 goes, it becomes 4, and if the sender itself
    // goes it becomes -1.
    m_entries[index].ReleaseHandle();
    m_entries.RemoveAt(index);
    if (m_nFirstSender == int32_t(index))
        m_nFirstSender = -1;
    else if (m_nFirstSender > int32_t(index))
        --m_nFirstSender;
}

void CNrpWatch::TakeTimeMode(uint32_t mode, IHcUnknown* conversion)
{
    m_nTimeMode = mode;
    if (conversion != m_pTimeConversion)
    {
        // The watch keeps its own reference to the conversion object. The new one is referenced
        // before the old one is released, and an unchanged pointer keeps the reference it already
        // has.
        if (conversion != nullptr)
            conversion->AddRef();
        HcReleaseAndClear(m_pTimeConversion);
        m_pTimeConversion = conversion;
    }
}

uint32_t CNrpWatch::AddEntry(uint32_t handle, uint32_t invokeId, uint32_t group, uint32_t offset,
                             const NrpNotificationAttrib* attrib, uint32_t heldHandle)
{
    const uint32_t index = m_entries.Count();
    if (!m_entries.Grow(index + 1))
        return NRPERR_NO_MEMORY;
    CNrpNotificationEntry& entry = m_entries[index];
    if (uint32_t r = entry.Init(handle, invokeId, group, offset, attrib, m_pServer, this, heldHandle))
        return r;
    // Cyclic entries with the same maximum delay are put in step, so that their sends fall
    // together and share a buffer. The first such entry passes on its times; on-change entries
    // keep the times from Init.
    if (entry.IsCyclicKind())
    {
        for (uint32_t i = 0; i < index; ++i)
        {
            CNrpNotificationEntry& other = m_entries[i];
            if (!other.IsFree() && other.GetMaxDelay() == entry.GetMaxDelay())
            {
                entry.SetLastSendTime(other.GetLastSendTime());
                entry.SetLastSampleTime(other.GetLastSampleTime());
                return 0;
            }
        }
        const uint64_t delay = entry.GetMaxDelay();
        if (delay >= 1 && delay <= NRP_MAX_DELAY_ALIGNED)
        {
            // With no partner the times are rounded up to a multiple of the delay, so entries
            // started at different moments still meet: with delay 1000, time 12345 becomes 13000.
            // The range test above keeps a delay of 0 out of the division.
            auto up = [delay](uint64_t t) { return (t + delay - 1) / delay * delay; };
            entry.SetLastSendTime(up(entry.GetLastSendTime()));
            entry.SetLastSampleTime(up(entry.GetLastSampleTime()));
        }
    }
    return 0;
}

void CNrpWatch::StartStamp(uint64_t stamp)
{
    // The buffer holds a 32-bit stamp count, then the stamps. A stamp is a 64-bit time and a
    // 32-bit sample count, followed by its samples, each with a 32-bit handle, a 32-bit length and
    // the data. The cursor stays on the stamp that is open, so one that receives no samples is
    // simply overwritten by the next.
    NrpPutU64(m_pCursor, 0, stamp);
    NrpPutU32(m_pCursor, 8, 0);
    m_pWrite = m_pCursor + NRP_STAMP_HEADER;
}

void CNrpWatch::Send(uint64_t usedBytes)
{
    // Sends from the start of the buffer, so the stamp count must be stored beforehand. The
    // counter tells apart several sends made within one cycle, and it is back at 0 when the next
    // cycle starts.
    m_pServer->DeviceNotificationRequest(&m_client, m_nSendCounter, uint32_t(usedBytes), m_pBuffer);
    ++m_nSendCounter;
}

// Samples each entry once into one stamp. An index moves on only if its entry was handled: after a
// flush the same entry is tried again, and after a removal the next entry has moved into its
// place.
uint32_t CNrpWatch::Pass(uint64_t t, uint64_t stamp, uint32_t step, uint32_t steps, uint32_t& lcm, uint32_t& last)
{
    uint32_t flags = 0;
    StartStamp(stamp);
    for (uint32_t i = 0; i < m_entries.Count();)
    {
        CNrpNotificationEntry& entry = m_entries[i];
        uint32_t n = entry.GetSampleLength();
        if (n == 0)
        {
            ++i;
            continue;
        }
        if (step == 0 && entry.GetRangeCount() > 0)
            lcm = Lcm(lcm, entry.GetRangeCount());
        const uint64_t samples = NrpGetU32(m_pCursor, 8);
        // Space for the full sample is checked before the entry is asked, because it writes
        // straight into the buffer behind its header. With 100 bytes, 80 used, a sample of 16 and
        // a header of 8, the end would be 104, so what is there goes out first.
        if (uint64_t(m_pWrite - m_pBuffer) + n + NRP_SAMPLE_HEADER > m_nBufferSize)
        {
            const bool restarted = m_pCursor == m_pBuffer + 4 && samples == 0;
            uint32_t stamps = StampCount();
            uint64_t used = uint64_t(m_pCursor - m_pBuffer);
            // An open stamp that already has samples is counted and sent with the rest. An empty
            // one is left out by ending at the cursor, where its header begins.
            if (samples != 0)
            {
                ++stamps;
                used = uint64_t(m_pWrite - m_pBuffer);
            }
            if (stamps != 0)
            {
                SetStampCount(stamps);
                Send(used);
            }
            SetStampCount(0);
            m_pCursor = m_pBuffer + 4;
            StartStamp(stamp);
            // A buffer holds at least one sample of every entry; never loop on one that does not.
            if (restarted)
                ++i;
            continue;
        }
        uint32_t delivered = n;
        const uint32_t r = entry.SampleRange(t, delivered, m_pWrite + NRP_SAMPLE_HEADER, step, steps);
        last = r;
        if (r == 0)
        {
            ++i;
            continue;
        }
        // The flags of all entries are gathered, so one entry whose delay has run out sends what
        // the others have written too. The first one to ask is remembered, because
        // DeviceNotificationConfirmation slows that entry when the receiver reports a backlog.
        flags |= r;
        if ((r & NRP_SAMPLE_SEND) != 0 && m_nFirstSender < 0)
            m_nFirstSender = int32_t(i);
        if ((r & NRP_SAMPLE_WRITTEN) != 0)
        {
            // The header is filled in after sampling, when the delivered length is known; it may
            // be shorter than the space that was checked. WRITTEN is then taken out of flags, as
            // it has been dealt with here.
            NrpPutU32(m_pCursor, 8, uint32_t(samples + 1));
            NrpPutU32(m_pWrite, 0, entry.GetHandle());
            NrpPutU32(m_pWrite, 4, delivered);
            m_pWrite += NRP_SAMPLE_HEADER + delivered;
            flags &= ~NRP_SAMPLE_WRITTEN;
        }
        if (delivered == 0)
        {
            DeleteEntry(i);
            flags |= NRP_SAMPLE_REMOVED;
            continue;
        }
        ++i;
    }
    if (NrpGetU32(m_pCursor, 8) != 0)
    {
        SetStampCount(StampCount() + 1);
        m_pCursor = m_pWrite;
        // The next pass writes its stamp header without checking for room, so a buffer with no
        // more than a header left is sent now.
        if (m_nBufferSize - uint64_t(m_pWrite - m_pBuffer) <= NRP_STAMP_HEADER)
            flags |= NRP_SAMPLE_SEND;
    }
    // A request to send is dropped if no stamp has been closed. After a send the buffer starts
    // again empty.
    if ((flags & NRP_SAMPLE_SEND) != 0 && StampCount() != 0)
    {
        Send(uint64_t(m_pCursor - m_pBuffer));
        SetStampCount(0);
        m_pCursor = m_pBuffer + 4;
        m_nSendCounter = 0;
    }
    return flags;
}

uint32_t CNrpWatch::SampleAndSend(uint64_t t)
{
    uint64_t stamp = t;
    // Only the stamp written for the client is converted. The unconverted t goes on to the
    // entries, whose delays and thresholds are compared with the server's own time.
    if (m_pTimeConversion != nullptr)
        static_cast<IHcTimeConversion*>(m_pTimeConversion)->ConvertTime(m_nTimeMode, &stamp);
    m_nFirstSender = -1;
    m_nSendCounter = 0;
    uint32_t lcm = 1;
    uint32_t last = 0;
    uint32_t flags = Pass(t, stamp, 0, 1, lcm, last);
    const uint32_t cycle = m_pServer->NrpGetCycleTime();
    if (last != 0 && lcm > 1 && cycle / lcm != 0)
    {
        // Step 0 has found the common multiple of all range counts; the other steps follow at
        // once, with their times spread over the cycle. A cycle of 10000 and a multiple of 4 give
        // passes at t + 2500, t + 5000 and t + 7500. If the multiple exceeds the cycle time the
        // distance would be 0, and the extra steps are left out.
        const uint64_t delta = cycle / lcm;
        for (uint32_t k = 1; k < lcm; ++k)
        {
            uint32_t unused = lcm;
            flags |= Pass(t + k * delta, stamp + k * delta, k, lcm, unused, last);
        }
    }
    // The last stamp's samples are counted when it is closed; what a pass leaves open is empty.
    return flags;
}

// ---- Lists ---------------------------------------------------------------------------------------

CNrpWatchList::~CNrpWatchList()
{
    for (int32_t i = 0; i < m_watches.PtrArrayCount(); ++i)
    {
        if (CNrpWatch* watch = At(i))
            watch->DeletingDestructor(NRP_DELETE_FREE);
    }
    m_watches.PtrArrayFree();
}

void CNrpWatchList::DeletingDestructor(uint32_t flags) { NrpDeleteObject(this, flags); }

CNrpWatch* CNrpWatchList::Find(const OvmAddr& client) const
{
    for (int32_t i = 0; i < Count(); ++i)
    {
        CNrpWatch* watch = At(i);
        if (watch != nullptr && NrpSameAddress(watch->Client(), client))
            return watch;
    }
    return nullptr;
}

int32_t CNrpWatchList::IndexOf(const CNrpWatch* watch) const
{
    for (int32_t i = 0; i < Count(); ++i)
    {
        if (At(i) == watch)
            return i;
    }
    return -1;
}

bool CNrpWatchList::Append(CNrpWatch* watch)
{
    // The count tells whether the array has taken the pointer. On false the watch still belongs to
    // the caller, which must delete it.
    const int32_t count = Count();
    m_watches.PtrArraySetAt(count, watch);
    return Count() == count + 1;
}

void CNrpWatchList::Drop(int32_t index)
{
    // The list owns its watches, so the pointer is void after this call. It leaves the array
    // before it is deleted, so the list does not hold a dead pointer in between.
    CNrpWatch* watch = At(index);
    m_watches.PtrArrayRemove(index, 1);
    if (watch != nullptr)
        watch->DeletingDestructor(NRP_DELETE_FREE);
}

// ---- The server's side -----------------------------------------------------------------------------

uint32_t CNrpWatchServerR0::GetNotificationTick() { return m_nContextCycle; }
void CNrpWatchServerR0::SetNotificationTick(uint32_t tick) { m_nContextCycle = tick; }

uint32_t CNrpWatchServerR0::CreateNotificationContexts(uint32_t tick, uint32_t count)
{
    CNrpChangeSection change(m_samplingGate);
    if (m_pContexts != nullptr)
        return 0;
    // One list more than count is made, because context 0 is served by SampleFirstContext and
    // cycle n by list n + 1. The array is published only when all its lists exist; a failure
    // deletes those made so far. If contexts exist already the call changes nothing.
    const uint64_t n = uint64_t{count} + 1;
    auto** lists = static_cast<CNrpWatchList**>(Allocate(n * sizeof(CNrpWatchList*)));
    if (lists == nullptr)
        return NRPERR_NO_MEMORY;
    for (uint64_t i = 0; i < n; ++i)
    {
        lists[i] = new CNrpWatchList();
        if (lists[i] == nullptr)
        {
            for (uint64_t j = 0; j < i; ++j)
                lists[j]->DeletingDestructor(NRP_DELETE_FREE);
            Free(lists);
            return NRPERR_NO_MEMORY;
        }
    }
    m_nNextNotificationHandle = 1;
    m_pContexts = lists;
    m_nContexts = uint32_t(n);
    m_nContextCycle = tick;
    m_nContextState = 1;
    return 0;
}

uint32_t CNrpWatchServerR0::GrowNotificationContexts(uint32_t count)
{
    CNrpChangeSection change(m_samplingGate);
    const uint64_t n = uint64_t{count} + 1;
    if (m_nContexts >= n)
        return 0;
    auto** lists = static_cast<CNrpWatchList**>(Allocate(n * sizeof(CNrpWatchList*)));
    if (lists == nullptr)
        return NRPERR_NO_MEMORY;
    for (uint64_t i = 0; i < n; ++i)
    {
        // Existing lists are carried over by pointer, so their watches and handles stay valid. For
        // the same reason a failure deletes only the lists from m_nContexts upwards, which were
        // made here, and the old array remains in use.
        lists[i] = i < m_nContexts ? m_pContexts[i] : new CNrpWatchList();
        if (lists[i] == nullptr)
        {
            for (uint64_t j = m_nContexts; j < i; ++j)
                lists[j]->DeletingDestructor(NRP_DELETE_FREE);
            Free(lists);
            return NRPERR_NO_MEMORY;
        }
    }
    CNrpWatchList** old = m_pContexts;
    m_pContexts = lists;
    m_nContexts = uint32_t(n);
    Free(old);
    return 0;
}

uint32_t CNrpWatchServerR0::ClearNotificationContexts()
{
    uint32_t result = 0;
    {
        CNrpChangeSection change(m_samplingGate);
        m_nNextNotificationHandle = 1;
        for (uint32_t i = 0; i < m_nContexts; ++i)
        {
            if (m_pContexts[i] == nullptr)
                result = NRPERR_NO_MEMORY;
            else
                m_pContexts[i]->DeletingDestructor(NRP_DELETE_FREE);
        }
        Free(m_pContexts);
        m_pContexts = nullptr;
        m_nContexts = 0;
        m_nContextState = 1;
    }
    // The symbols must go after the watches: a watch that is deleted releases its held handles,
    // and for that it looks them up in the symbol table.
    ClearSymbols();
    return result;
}

uint32_t CNrpWatchServerR0::AddNotification(const OvmAddr* requester, uint32_t invokeId, uint32_t group,
                                            uint32_t offset, const NrpNotificationAttrib* attrib, uint32_t* handle,
                                            uint32_t heldHandle)
{
    if (handle == nullptr || requester == nullptr || attrib == nullptr)
        return uint32_t(E_POINTER);
    *handle = 0;
    CNrpChangeSection change(m_samplingGate);
    if (m_pContexts == nullptr)
        return NRPERR_NOT_INITIALIZED;
    // Picks the list by mode. For the first two modes cycleTime is a cycle number: 2 gives list 3,
    // which CycleNotifications samples when called with n = 2. Other modes outside the context
    // range go to list 1, which is cycle 0. The 64-bit sum keeps the largest cycleTime from
    // wrapping round to list 0.
    uint64_t context = 1;
    if (attrib->transMode == NRP_TRANS_EVERYCYCLE || attrib->transMode == NRP_TRANS_CONTEXT_ONCHANGE)
        context = uint64_t{attrib->cycleTime} + 1;
    else if (InContextModes(attrib->transMode))
        context = attrib->transMode - 15;
    if (context >= m_nContexts)
        return NRPERR_INVALID_PARAMETER;
    CNrpWatchList* list = m_pContexts[context];
    if (list == nullptr)
        return NRPERR_NOT_INITIALIZED;

    CNrpWatch* watch = list->Find(*requester);
    if (watch == nullptr)
    {
        // A client has one watch per context, made on its first request and at least
        // m_nMinWatchSize large. The size including the extra space must fit 32 bits, since both
        // Allocate and the send use 32-bit lengths.
        const uint64_t capacity = attrib->length > m_nMinWatchSize ? attrib->length : m_nMinWatchSize;
        if (capacity + NRP_WATCH_EXTRA > UINT32_MAX)
            return NRPERR_NO_MEMORY;
        watch = new CNrpWatch(*requester, this);
        if (watch == nullptr)
            return NRPERR_NO_MEMORY;
        if (!watch->Allocate(capacity) || !list->Append(watch))
        {
            watch->DeletingDestructor(NRP_DELETE_FREE);
            return NRPERR_NO_MEMORY;
        }
    }
    else if (attrib->length == 0)
        return NRPERR_INVALID_WATCH_SIZE;
    else if (attrib->length > watch->Capacity())
    {
        if (uint64_t{attrib->length} + NRP_WATCH_EXTRA > UINT32_MAX)
            return NRPERR_INVALID_WATCH_SIZE;
        if (uint32_t r = watch->GrowTo(attrib->length))
            return r;
    }

    // Handles are counted up and 0 means none. When the counter has passed the largest 32-bit
    // value it yields 0, and that request is refused.
    const uint32_t taken = m_nNextNotificationHandle++;
    if (taken == 0)
        return NRPERR_NO_MORE_HANDLES;
    *handle = taken;

    uint32_t mode = 0;
    // A mode stored for this client wins over the server's mode. If the result is 0 the watch
    // keeps the time mode it has.
    if (!m_clientModes.HashMap64Get(NrpAddressKey(*requester), &mode))
        mode = m_nServerMode;
    if (mode != 0)
        watch->TakeTimeMode(mode, m_pTimeConversion);
    return watch->AddEntry(taken, invokeId, group, offset, attrib, heldHandle);
}

uint32_t CNrpWatchServerR0::DeleteNotification(const OvmAddr* requester, uint32_t handle)
{
    if (requester == nullptr)
        return uint32_t(E_POINTER);
    CNrpChangeSection change(m_samplingGate);
    if (m_pContexts == nullptr)
        return NRPERR_NOT_INITIALIZED;
    // The handle alone does not say which context it is in, so all are searched, but only in
    // watches of the requester: another client's handle is reported as invalid. A watch that loses
    // its last entry is dropped, together with any samples it had not sent.
    for (uint32_t k = 0; k < m_nContexts; ++k)
    {
        CNrpWatchList* list = m_pContexts[k];
        CNrpWatch* watch = list != nullptr ? list->Find(*requester) : nullptr;
        if (watch == nullptr)
            continue;
        const int64_t index = watch->FindEntry(handle);
        if (index < 0)
            continue;
        watch->DeleteEntry(uint32_t(index));
        if (watch->EntryCount() == 0)
            list->Drop(list->IndexOf(watch));
        return 0;
    }
    return NRPERR_NOTIFY_HANDLE_INVALID;
}

void CNrpWatchServerR0::SampleFirstContext()
{
    if (m_nContexts == 0 || m_pContexts[0] == nullptr || m_pContexts[0]->Count() == 0)
        return;
    // While a change is under way this cycle is left out instead of waited for, so sampling is not
    // held up by a client's request.
    if (!m_samplingGate.EnterPass())
        return;
    const uint64_t t = NrpGetCurrentTime();
    for (int32_t i = 0; i < m_pContexts[0]->Count(); ++i)
    {
        if (CNrpWatch* watch = m_pContexts[0]->At(i))
            watch->SampleAndSend(t);
    }
    m_samplingGate.LeavePass();
}

uint32_t CNrpWatchServerR0::CycleNotifications(uint64_t t, uint32_t n)
{
    if (m_bDownloadBusy != 0)
        return NRPERR_BUSY;
    // A skipped cycle is not an error, so the caller gets 0. From here on there is no early
    // return, because LeavePass must be reached or the next change would wait for ever.
    if (!m_samplingGate.EnterPass())
        return 0;
    uint32_t result = 0;
    const uint64_t context = uint64_t{n} + 1;
    CNrpWatchList* list = nullptr;
    if (context >= m_nContexts)
        result = NRPERR_INVALID_PARAMETER;
    else if (m_pContexts[0] == nullptr || (list = m_pContexts[context]) == nullptr)
        result = NRPERR_NOT_INITIALIZED;
    else if (list->Count() != 0)
    {
        if (t == 0)
            t = NrpGetCurrentTime();
        for (int32_t i = 0; i < list->Count(); ++i)
        {
            if (CNrpWatch* watch = list->At(i))
                watch->SampleAndSend(t);
        }
    }
    m_samplingGate.LeavePass();
    return result;
}

void CNrpWatchServerR0::DeviceNotificationConfirmation(const OvmAddr* source, uint32_t, uint32_t result)
{
    if (source == nullptr)
        return;
    CNrpChangeSection change(m_samplingGate);
    if (m_pContexts == nullptr)
        return;
    for (uint32_t k = 0; k < m_nContexts; ++k)
    {
        CNrpWatchList* list = m_pContexts[k];
        CNrpWatch* watch = list != nullptr ? list->Find(*source) : nullptr;
        if (watch == nullptr)
            continue;
        // A backlog doubles, then triples the delay of the entry that asked for the send, and so
        // on, until its factor exceeds NRP_MAX_DELAY_FACTOR; then the watch is dropped. Any other
        // result drops it at once. If the sender is unknown or already gone, a backlog changes
        // nothing.
        if (result == NRP_NOTIFY_BACKLOG)
        {
            const int32_t first = watch->FirstSender();
            if (first < 0 || first >= int32_t(watch->EntryCount()) ||
                watch->Entry(uint32_t(first)).AddDelayFactor(1) <= NRP_MAX_DELAY_FACTOR)
                return;
        }
        list->Drop(list->IndexOf(watch));
        return;
    }
}

uint32_t CNrpWatchServerR0::AddDeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId, uint32_t group,
                                                            uint32_t offset, const NrpNotificationAttrib* attrib)
{
    uint32_t handle = 0;
    uint32_t result = 0;
    // In this group the offset is a symbol handle, so it is checked against the loaded table
    // before an entry is made. A dynamic handle is also passed on as the held handle, a static one
    // is not. Errors found here are sent to the client in the response, not returned directly.
    if (group == 0xF005)
    {
        if (!IsSymbolTableLoaded())
            result = NRPERR_SYMBOL_NOT_FOUND;
        else if (NrpHandleVersion(offset) != m_nSymbolVersion)
            result = NRPERR_SYMBOL_VERSION_INVALID;
        else if (NrpIsDynamicHandle(offset))
        {
            NrpHandleEntry* entry = NrpGetDynSymbolArrayEntry(offset, nullptr);
            if (entry == nullptr || entry->count == 0)
                result = NRPERR_INVALID_OFFSET;
            else if (entry->symbol == nullptr)
                result = NRPERR_SYMBOL_NOT_ACTIVE;
            else
                result = AddNotification(source, invokeId, group, offset, attrib, &handle, offset);
        }
        else if ((offset & NRP_HANDLE_INDEX_MASK) >= m_nStaticHandles)
            result = NRPERR_INVALID_OFFSET;
        else
            result = AddNotification(source, invokeId, group, offset, attrib, &handle, 0);
    }
    else if (group == 0xF008)
        result = AddNotification(source, invokeId, group, offset, attrib, &handle, 0);
    else
        return CNrpDeviceR0::AddDeviceNotificationIndication(source, invokeId, group, offset, attrib);
    return AddDeviceNotificationResponse(source, invokeId, result, handle);
}

uint32_t CNrpWatchServerR0::DeleteDeviceNotificationIndication(const OvmAddr* source, uint32_t invokeId,
                                                               uint32_t handle)
{
    return DeleteDeviceNotificationResponse(source, invokeId, DeleteNotification(source, handle));
}

// ---- Calls through a held handle ----------------------------------------------------------------

uint32_t CNrpWatchServerR0::CallHeldMethod(NrpHandleEntry* held, const NrpMethodEntry* method, uint32_t inputLength,
                                           const void* input, uint32_t* outputLength, void* output)
{
    if (method == nullptr)
        return NRPERR_NOT_PERMITTED;
    bool locked = true;
    // The lock is taken before the method's flags are read and given back at once if the method is
    // to run unlocked. locked remembers this, so that the end unlocks only what is still held.
    Lock();
    if ((NrpMethodFlags(method) & NRP_METHODF_UNLOCKED) != 0)
    {
        Unlock();
        locked = false;
    }
    NrpHandleEntry* last = held;
    void* address = held->dataAddress;
    uint32_t length = held->size;
    uint32_t size = held->size;
    IHcUnknown* holder = nullptr;
    uint32_t result = NrpResolveHandleData(last, address, length, size);
    if (result == 0)
    {
        void* object = address;
        // Here the data is a pointer to the object, not the object itself, so it is read once more
        // to reach the object.
        if (object != nullptr && (held->flags & NRP_ENTRY_OBJECTPTR) != 0)
            std::memcpy(&object, address, sizeof object);
        void* context = NrpGetMethodContext();
        object = object != nullptr ? NrpResolveInterfaceCast(context, held, object, &holder) : nullptr;
        result = NrpCallMethod(method, object, inputLength, input, outputLength, output, context, 0, 0);
    }
    if (locked)
        Unlock();
    // The cast may leave a reference in holder that keeps the object alive during the call. It is
    // released after the unlock, so the release does not run under the lock taken here.
    HcReleaseAndClear(holder);
    return result;
}

uint32_t CNrpWatchServerR0::CallNotificationMethod(NrpHandleEntry* held, NrpNotificationMethods* pair, uint32_t which,
                                                   uint32_t* outputLength, void* output)
{
    if (pair == nullptr)
        return NRPERR_NOT_PERMITTED;
    const uint32_t count = which == 0 ? pair->firstCount : pair->secondCount;
    // Each method has its input twice in a row, the original and a working copy, with the first
    // method's pair in front. With counts 8 and 4, the second method's original lies at 16 and its
    // copy at 20.
    uint8_t* arguments = pair->Arguments() + (which == 0 ? 0 : 2 * uint64_t{pair->firstCount});
    // A call must not change the next call's input: it gets a fresh copy.
    std::memcpy(arguments + count, arguments, count);
    return CallHeldMethod(held, which == 0 ? pair->first : pair->second, count, arguments + count, outputLength,
                          output);
}

uint32_t CNrpWatchServerR0::CallHeldGetter(NrpHandleEntry* held, uint32_t* length, void* buffer)
{
    NrpHandleEntry* last = held;
    void* address = held->dataAddress;
    uint32_t wanted = *length;
    uint32_t size = held->size;
    if (uint32_t r = NrpResolveHandleData(last, address, wanted, size))
        return r;
    // If the handle leads to plain data, the value is copied without a call. The copy is limited
    // to the smaller of the caller's length and the data's size, and length reports what was
    // copied. A bit value is taken out of its byte and delivered as one byte with 0 or 1.
    if ((last->flags & NRP_ENTRY_CALLS) == 0)
    {
        if (address == nullptr)
            return NRPERR_INVALID_DATA;
        if (last->type != nullptr && (NrpTypeFlags(last->type) & NRP_TYPEF_BITVALUES) != 0)
        {
            *static_cast<uint8_t*>(buffer) = uint8_t((*static_cast<const uint8_t*>(address) >> (last->offset & 7)) & 1);
            *length = 1;
            return 0;
        }
        const uint32_t n = *length < size ? *length : size;
        Lock();
        std::memcpy(buffer, address, n);
        Unlock();
        *length = n;
        return 0;
    }
    return CallHeldMethod(held, held->method, 0, nullptr, length, buffer);
}
