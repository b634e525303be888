// Device notifications of the watch server: one watch list per notification context, one watch
// per client address in a list, one entry per notification in a watch. A sampling pass writes
// time-stamped samples straight into the watch's buffer and sends the buffer to the client as a
// DeviceNotification when it is full or an entry asks for it.
//
// The request path (adding, deleting, dropping, context changes) and the sampling passes of the
// cyclic callers never overlap: a pass enters the server's sampling gate or is skipped, and a
// change waits until no pass is inside, so a pass never sees storage that is being replaced.
#pragma once

#include <atomic>
#include <cstdint>

#include "HcGuid.h"
#include "HcInterfaces.h"
#include "HcMemObject.h"
#include "NrpDevice.h"
#include "NrpGuard.h"
#include "NrpGuardedArray.h"
#include "NrpHandleEntry.h"

class CNrpWatchServerR0;
class CNrpWatch;

// Rewrites a notification time stamp in place for a time-stamp mode 1 to 3.
struct IHcTimeConversion : IHcUnknown
{
    virtual HRESULT ConvertTime(uint32_t mode, uint64_t* time) = 0;  // 3
};
constexpr HcGuid IID_IHcTimeConversion = {0x00000066, 0x0000, 0x0000, {0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};

// A returned notification with this code keeps its watch (up to a limit): the client is behind.
constexpr uint32_t NRP_NOTIFY_BACKLOG = 0x502;

// Transmission modes.
constexpr uint32_t NRP_TRANS_CYCLIC = 3;
constexpr uint32_t NRP_TRANS_ONCHANGE = 4;
constexpr uint32_t NRP_TRANS_EVERYCYCLE = 5;
constexpr uint32_t NRP_TRANS_CONTEXT_ONCHANGE = 6;
constexpr uint32_t NRP_TRANS_CONTEXT_FIRST = 16;
constexpr uint32_t NRP_TRANS_CONTEXT_LAST = 31;

// Sampling results.
constexpr uint32_t NRP_SAMPLE_WRITTEN = 0x1;
constexpr uint32_t NRP_SAMPLE_SEND = 0x2;
constexpr uint32_t NRP_SAMPLE_FAILED = 0x3;
constexpr uint32_t NRP_SAMPLE_REMOVED = 0x10;

// A watch buffer holds its stamp count, then stamp headers {u64 time, u32 samples}, each followed
// by samples {u32 handle, u32 size, bytes}; 25 bytes beyond the capacity.
constexpr uint32_t NRP_WATCH_EXTRA = 25;
constexpr uint32_t NRP_STAMP_HEADER = 12;
constexpr uint32_t NRP_SAMPLE_HEADER = 8;
constexpr uint32_t NRP_MAX_DELAY_ALIGNED = 5000000;
constexpr uint32_t NRP_MAX_DELAY_FACTOR = 1000;

// Request-path changes against sampling passes: any number of passes, or one change.
class CNrpSamplingGate
{
public:
    // False while a change is made: the pass is skipped.
    bool EnterPass();
    void LeavePass() { m_nState.fetch_sub(1, std::memory_order_release); }
    // Waits until no pass is inside; passes that come meanwhile are skipped.
    void EnterChange();
    void LeaveChange() { m_nState.fetch_and(~CHANGING, std::memory_order_release); }

private:
    static constexpr uint32_t CHANGING = 0x80000000u;
    std::atomic<uint32_t> m_nState{0};
};

class CNrpChangeSection
{
public:
    explicit CNrpChangeSection(CNrpSamplingGate& gate) : m_gate(gate) { m_gate.EnterChange(); }
    ~CNrpChangeSection() { m_gate.LeaveChange(); }
    CNrpChangeSection(const CNrpChangeSection&) = delete;
    CNrpChangeSection& operator=(const CNrpChangeSection&) = delete;

private:
    CNrpSamplingGate& m_gate;
};

class CNrpNotificationEntry
{
public:
    CNrpNotificationEntry();
    // Entries move between arrays by copy; the previous-sample buffer goes with the copy.
    CNrpNotificationEntry(const CNrpNotificationEntry&) = default;
    CNrpNotificationEntry& operator=(const CNrpNotificationEntry&) = default;
    ~CNrpNotificationEntry();

    virtual void DeletingDestructor(uint32_t flags);
    virtual uint32_t Init(uint32_t handle, uint32_t invokeId, uint32_t group, uint32_t offset,
                          const NrpNotificationAttrib* attrib, CNrpWatchServerR0* server, CNrpWatch* watch,
                          uint32_t heldHandle);
    virtual void ReleaseHandle();
    virtual uint32_t SampleRange(uint64_t t, uint32_t& length, void* buffer, uint32_t step, uint32_t steps);
    virtual uint32_t Sample(uint64_t t, uint32_t& length, void* buffer);
    virtual uint32_t Unused();
    virtual bool IsFree();
    virtual void SetHandle(uint32_t handle);
    virtual void MakeFree();
    virtual uint32_t GetHandle();
    virtual uint32_t GetSampleLength();
    virtual uint32_t AddDelayFactor(uint32_t n);
    virtual uint64_t GetLastSampleTime();
    virtual void SetLastSampleTime(uint64_t t);
    virtual uint64_t GetLastSendTime();
    virtual void SetLastSendTime(uint64_t t);
    virtual uint32_t GetMaxDelay();
    virtual uint32_t GetRangeCount();
    virtual uint32_t SampleCyclic(uint64_t t, uint32_t& length, void* buffer);
    virtual uint32_t SampleEveryCycle(uint64_t t, uint32_t& length, void* buffer);
    virtual uint32_t SampleOnChange(uint64_t t, uint32_t& length, void* buffer);

    uint32_t TransMode() const { return m_nTransMode; }
    uint32_t DelayFactor() const { return m_nDelayFactor; }
    uint32_t DueThreshold() const { return m_nDueThreshold; }

private:
    // The max-delay test; true when the entry must be sent now (its last send time is then t).
    bool MaxDelayPassed(uint64_t t);
    bool IsCyclicKind() const;
    // The entry of a dynamic handle of the current table that is still taken, or null.
    NrpHandleEntry* LiveEntry(uint32_t handle);
    // The held handle's entry (null: none held); false, with length 0, when the held handle
    // names nothing any more.
    bool TakeHeld(uint32_t& length, NrpHandleEntry*& held);
    // The samplers' start: false with the result to give (0 before the last sample, 3 without a
    // buffer), else the time elapsed since the last sample.
    bool StartSample(uint64_t t, uint32_t& length, const void* buffer, int64_t& elapsed, uint32_t& result);
    // The value into the buffer: failure 3 with length 0, else `result` and 0x1 when it delivered.
    uint32_t ReadSample(uint32_t& length, void* buffer, uint32_t result);

    uint32_t m_nHandle;
    bool m_bFree;  // a free entry has no handle; every u32 value is a valid handle
    uint32_t m_nTransMode;
    uint32_t m_nSampleLength;
    uint32_t m_nInvokeId;
    uint32_t m_nDueThreshold;
    uint32_t m_nDelayFactor;
    uint64_t m_nLastSampleTime;
    uint32_t m_nMaxDelay;
    uint64_t m_nLastSendTime;
    uint32_t m_nGroup;
    uint32_t m_nOffset;
    uint8_t* m_pPrevious;
    uint8_t m_kept[16];
    uint8_t m_bChangePending;
    CNrpWatchServerR0* m_pServer;
    CNrpWatch* m_pWatch;
    uint32_t m_nRangeCount;
    uint32_t m_nElementSize;
    int32_t m_nBitPosition;
    void* m_pRangeAddress;
    uint32_t m_nHeldHandle;

    friend class CNrpWatch;
    friend class CNrpNotificationEntryArray;
};

// A watch's entries by value.
class CNrpNotificationEntryArray
{
public:
    CNrpNotificationEntryArray() { m_guard.Init(); }
    ~CNrpNotificationEntryArray();
    CNrpNotificationEntryArray(const CNrpNotificationEntryArray&) = delete;
    CNrpNotificationEntryArray& operator=(const CNrpNotificationEntryArray&) = delete;

    uint32_t Count() const { return m_nCount; }
    CNrpNotificationEntry& operator[](uint32_t i) { return m_pEntries[i]; }
    // One more entry at the end; false when memory is refused (the array is unchanged).
    bool Grow(uint32_t count);
    // Destroys the entry and moves the tail down.
    void RemoveAt(uint32_t index);

private:
    CNrpNotificationEntry* m_pEntries = nullptr;
    uint32_t m_nCount = 0;
    uint32_t m_nCapacity = 0;
    uint32_t m_nGrowStep = 0;
    CNrpIrqGuard m_guard;
};

class CNrpWatch : public CHcMemObject
{
public:
    CNrpWatch(const OvmAddr& client, CNrpWatchServerR0* server);
    ~CNrpWatch();
    CNrpWatch(const CNrpWatch&) = delete;
    CNrpWatch& operator=(const CNrpWatch&) = delete;

    virtual void DeletingDestructor(uint32_t flags);
    virtual uint32_t AddEntry(uint32_t handle, uint32_t invokeId, uint32_t group, uint32_t offset,
                              const NrpNotificationAttrib* attrib, uint32_t heldHandle);
    virtual uint32_t SampleAndSend(uint64_t t);

    // The buffer of `size` bytes with its first 25 zero; false when none.
    bool Allocate(uint64_t size);
    // A larger capacity that keeps the collected stamps: 0x717 when no memory.
    uint32_t GrowTo(uint32_t length);
    const OvmAddr& Client() const { return m_client; }
    uint32_t Capacity() const { return static_cast<uint32_t>(m_nCapacity); }
    uint64_t BufferSize() const { return m_nBufferSize; }
    uint32_t StampCount() const;
    uint64_t CursorOffset() const { return static_cast<uint64_t>(m_pCursor - m_pBuffer); }
    uint32_t EntryCount() const { return m_entries.Count(); }
    CNrpNotificationEntry& Entry(uint32_t i) { return m_entries[i]; }
    // The entry of a handle, or -1.
    int64_t FindEntry(uint32_t handle);
    // ReleaseHandle, then removal.
    void DeleteEntry(uint32_t index);
    void TakeTimeMode(uint32_t mode, IHcUnknown* conversion);
    uint32_t TimeMode() const { return m_nTimeMode; }
    int32_t FirstSender() const { return m_nFirstSender; }
    IHcUnknown* TimeConversion() const { return m_pTimeConversion; }

private:
    // One pass over the entries at t (stamp time T); sub-stamp `step` of `steps`.
    uint32_t Pass(uint64_t t, uint64_t stamp, uint32_t step, uint32_t steps, uint32_t& lcm, uint32_t& last);
    void StartStamp(uint64_t stamp);
    void Send(uint64_t usedBytes);
    void SetStampCount(uint32_t count);

    OvmAddr m_client;
    CNrpNotificationEntryArray m_entries;
    uint8_t* m_pBuffer;
    uint8_t* m_pCursor;
    CNrpWatchServerR0* m_pServer;
    int32_t m_nFirstSender;
    uint64_t m_nCapacity;
    uint64_t m_nBufferSize;
    IHcUnknown* m_pTimeConversion;
    uint32_t m_nTimeMode;
    // Within a pass: the write position and the invoke id of the next send.
    uint8_t* m_pWrite = nullptr;
    uint32_t m_nSendCounter = 0;
    CNrpIrqGuard m_guard;
};

// One context's watches.
class CNrpWatchList : public CHcMemObject
{
public:
    CNrpWatchList() = default;
    ~CNrpWatchList();
    CNrpWatchList(const CNrpWatchList&) = delete;
    CNrpWatchList& operator=(const CNrpWatchList&) = delete;

    virtual void DeletingDestructor(uint32_t flags);

    int32_t Count() const { return m_watches.PtrArrayCount(); }
    CNrpWatch* At(int32_t i) const { return static_cast<CNrpWatch*>(m_watches.PtrArrayGet(i)); }
    CNrpWatch* Find(const OvmAddr& client) const;
    int32_t IndexOf(const CNrpWatch* watch) const;
    // False when memory is refused.
    bool Append(CNrpWatch* watch);
    // Removes and deletes the watch.
    void Drop(int32_t index);

private:
    CGuardedPtrArray m_watches;
};

// Contexts hold their lists in one array of pointers.
struct NrpNotificationContexts
{
    CNrpWatchList** lists;
};

inline bool NrpSameAddress(const OvmAddr& a, const OvmAddr& b)
{
    for (int i = 0; i < 6; ++i)
    {
        if (a.netId.b[i] != b.netId.b[i])
            return false;
    }
    return a.port == b.port;
}

// The per-client map key: NetId and port as one 64-bit value.
uint64_t NrpAddressKey(const OvmAddr& address);
