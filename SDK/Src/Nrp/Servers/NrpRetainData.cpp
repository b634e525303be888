// The retain value of the full device server, saved at SAVECFG and loaded at LOADCFG through
// the local system service's file protocol, and the boot files opened the same way. Each
// request is awaited on a named event; only the service's answer with the awaited invoke id
// counts, and only while it is awaited.
#include <cstdio>
#include <cstring>
#include <new>

#include "NrpDeviceServer.h"
#include "NrpFileDataStream.h"
#include "NrpHost.h"
#include "NrpPeers.h"

namespace
{
// Saves and loads one retain value by sending requests to the file service and blocking until each
// is answered. WriteControlIndication admits one save or load at a time, opens the file, runs a
// data stream over it, closes it and then answers the requester. The stream calls back into
// FileWrite and FileRead, which, like the open and close steps, go through FileRequest. The
// confirmation path hands answers to TakeFileConfirmation, which stores the outcome in members and
// signals the waiting thread. The lock guards the awaited id, the read buffer and the event
// pointer that both sides share.
constexpr uint16_t kStateSaveConfig = 7;
constexpr uint16_t kStateLoadConfig = 8;
// The invoke id alone tells which step an answer belongs to. TakeFileConfirmation tests the range
// from kOpenRetain to kCloseBoot, so a new id must lie between them or that test must change too.
constexpr uint32_t kOpenRetain = 0x1001;
constexpr uint32_t kWriteRetain = 0x1002;
constexpr uint32_t kCloseRetain = 0x1003;
constexpr uint32_t kOpenBoot = 0x1004;
constexpr uint32_t kReadBoot = 0x1005;
constexpr uint32_t kCloseBoot = 0x1006;
constexpr uint32_t kRetainGroup = 100;
constexpr uint32_t kBootGroup = 101;
constexpr uint32_t kWholeFile = 0xFFFFFFFF;
constexpr uint32_t kMissing = 0xFFFFFFFF;
constexpr uint32_t kStreamBuffer = 0x4000;
constexpr uint32_t kRetainVersion = 1;
constexpr char kEventSuffix[] = "_ARCHIVE_EVENT";
constexpr uint32_t kLogError = 20;
}  // namespace

// Replaces any earlier event and returns false if memory or the named event could not be had. The
// callers here go on without an event; FileRequest then does not wait and accepts only an answer
// that arrived while the request was being sent.
bool CNrpServerR0::MakeCompletionEvent(const char* name)
{
    DropCompletionEvent();
    // Room for any name: prefix, name, suffix and the terminator.
    uint64_t size = uint64_t{sizeof NRP_ARCHIVE_EVENT_PREFIX} + std::strlen(name) + sizeof kEventSuffix;
    auto* text = static_cast<char*>(HcMemAllocate(size, nullptr, 0));
    void* block = text != nullptr ? HcMemAllocate(sizeof(COsNamedEvent), nullptr, 0) : nullptr;
    COsNamedEvent* event = nullptr;
    if (block != nullptr)
    {
        std::snprintf(text, size, "%s%s%s", NRP_ARCHIVE_EVENT_PREFIX, name, kEventSuffix);
        event = new (block) COsNamedEvent(text);
        if (!event->IsValid())
        {
            // The object was built with placement new, so it is destroyed by hand before its
            // memory goes back.
            event->~COsNamedEvent();
            HcMemFree(block);
            event = nullptr;
        }
    }
    HcMemFree(text);
    m_fileLock.Acquire();
    m_pCompletionEvent = event;
    m_fileLock.Release();
    return event != nullptr;
}

// The pointer is detached under the lock and the event destroyed outside it. TakeFileConfirmation
// signals while holding the same lock, so it either finishes its Set first or finds null. Calling
// this with no event does nothing.
void CNrpServerR0::DropCompletionEvent()
{
    m_fileLock.Acquire();
    COsNamedEvent* event = m_pCompletionEvent;
    m_pCompletionEvent = nullptr;
    m_fileLock.Release();
    if (event == nullptr)
        return;
    event->Close();
    event->~COsNamedEvent();
    HcMemFree(event);
}

// Sends one request and blocks until its answer is taken or the time runs out. The return value
// only tells whether an answer came; what the service answered is in m_nFileResult or in a handle
// member. The sent flag lets a caller tell a request that never left from one that went
// unanswered.
uint32_t CNrpServerR0::FileRequest(uint32_t invokeId, bool read, uint32_t group, uint32_t offset, uint32_t length,
                                   const void* data, bool* sent)
{
    if (sent != nullptr)
        *sent = false;
    // The service is addressed on this server's own net id, with only the port replaced.
    OvmAddr service{};
    GetOwnAddr(&service);
    service.port = NRP_FILE_SERVICE_PORT;
    // The id is armed before sending, because the answer may arrive before the send call returns.
    // The lock is let go before the send and the wait, since the answering side needs it to store
    // its result.
    m_fileLock.Acquire();
    m_nAwaitedFileId = invokeId;
    m_nFileResult = 0;
    COsNamedEvent* event = m_pCompletionEvent;
    // A signal left by an answer that came just after an earlier wait ended is no answer to this.
    if (event != nullptr)
        event->Reset();
    m_fileLock.Release();
    uint32_t error = read ? ReadRequest(&service, invokeId, group, offset, length)
                          : WriteRequest(&service, invokeId, group, offset, length, data);
    if (error != NRPERR_NOERROR)
    {
        // Nothing was sent, so the id is disarmed and no later confirmation can match it.
        m_fileLock.Acquire();
        m_nAwaitedFileId = 0;
        m_fileLock.Release();
        return error;
    }
    if (sent != nullptr)
        *sent = true;
    // Whatever the wait answers, what counts is whether the answer came.
    if (event != nullptr)
        event->Wait(NRP_FILE_TIMEOUT_MS);
    // TakeFileConfirmation sets the id to 0 when it accepts an answer, so 0 here means answered.
    // Clearing the id and the buffer pointer in the same locked step keeps a late answer from
    // writing into a buffer the caller may have given up.
    m_fileLock.Acquire();
    // An answer that had not come by now is late: it will find nothing awaited.
    bool answered = m_nAwaitedFileId == 0;
    m_nAwaitedFileId = 0;
    m_pReadBuffer = nullptr;
    m_fileLock.Release();
    return answered ? NRPERR_NOERROR : NRPERR_TIMEOUT;
}

// Returns true only if the answer was consumed; on false the calling confirmation handler passes
// it on. The kind must fit as well: kReadBoot is accepted only from a read confirmation and the
// other ids only from a write confirmation.
bool CNrpServerR0::TakeFileConfirmation(const OvmAddr* source, uint32_t invokeId, bool read, uint32_t result,
                                        uint32_t length, const void* data)
{
    OvmAddr own{};
    GetOwnAddr(&own);
    if (invokeId < kOpenRetain || invokeId > kCloseBoot || (invokeId == kReadBoot) != read ||
        source->port != NRP_FILE_SERVICE_PORT || !OvmNetIdEqual(&source->netId, &own.netId))
        return false;
    m_fileLock.Acquire();
    // Also turns away a second answer to the same request, as the first one reset the awaited id.
    if (m_nAwaitedFileId != invokeId)
    {
        m_fileLock.Release();
        return false;
    }
    switch (invokeId)
    {
    // For an open, the result word is the file handle and not an error code, with kMissing
    // standing for no file.
    case kOpenRetain: m_nRetainFileHandle = result; break;
    case kCloseRetain:
        m_nRetainFileHandle = 0;
        m_nFileResult = result;
        break;
    case kOpenBoot:
        if (result == kMissing)
            m_nBootFileHandle = kMissing;
        else
        {
            // The top bit is split off as a flag and the other 31 bits are the handle: 0x80000005
            // gives flag 1 and handle 5. kMissing has that bit set too, so it must be tested
            // first.
            m_nBootFileFlag = result >> 31;
            m_nBootFileHandle = result & 0x7FFFFFFF;
        }
        break;
    case kReadBoot:
    {
        // Never copies more than the caller's buffer holds: with 64 bytes asked and 100 delivered,
        // 64 are taken. A failed read takes 0. m_nReadLength goes in as the capacity and comes out
        // as the count.
        uint32_t taken = result == 0 ? (length < m_nReadLength ? length : m_nReadLength) : 0;
        if (taken != 0 && m_pReadBuffer != nullptr)
            std::memcpy(m_pReadBuffer, data, taken);
        m_nReadLength = taken;
        m_nFileResult = result;
        break;
    }
    case kCloseBoot:
        m_nBootFileHandle = 0;
        m_nFileResult = result;
        break;
    default: m_nFileResult = result; break;
    }
    // Set after the result members are stored, so a waiter that sees 0 under the lock also sees
    // the result.
    m_nAwaitedFileId = 0;
    if (m_pCompletionEvent != nullptr)
        m_pCompletionEvent->Set();
    m_fileLock.Release();
    return true;
}

// A null name means the server's own name. The operation member stays nonzero until
// CompleteSaveConfig clears it, so a second open in between is refused as busy.
uint32_t CNrpServerR0::OpenRetainFile(const char* name)
{
    if (m_nRetainOperation != 0)
        return NRPERR_BUSY;
    m_nRetainOperation = kOpenRetain;
    const char* file = name != nullptr ? name : m_szName;
    MakeCompletionEvent(file);
    uint32_t length = static_cast<uint32_t>(std::strlen(file));
    m_nRetainFileHandle = 0;
    uint32_t result = FileRequest(kOpenRetain, false, kRetainGroup, 3, length, file);
    // The open is tried with offset 3 and, only if the service answered that there is no file,
    // again with offset 2. A timeout or send error ends the attempt at once.
    if (result == NRPERR_NOERROR && m_nRetainFileHandle == kMissing)
    {
        result = FileRequest(kOpenRetain, false, kRetainGroup, 2, length, file);
        if (result == NRPERR_NOERROR && m_nRetainFileHandle == kMissing)
            result = NRPERR_NOT_FOUND;
    }
    return result;
}

uint32_t CNrpServerR0::CloseRetainFile()
{
    m_nRetainOperation = kCloseRetain;
    // Once a file is open, its handle travels in the index group field of the close, write and
    // read requests.
    uint32_t result = FileRequest(kCloseRetain, false, m_nRetainFileHandle, kWholeFile, 0, nullptr);
    return result != NRPERR_NOERROR ? result : m_nFileResult;
}

// Nonzero boot data selects open offset 3, zero selects 2. Unlike the retain open there is no
// second try; a missing file is logged, with another event id when the retain mode is 3.
uint32_t CNrpServerR0::OpenBootFile(const char* name, uint32_t bootData)
{
    if (m_nBootOperation != 0)
        return NRPERR_BUSY;
    m_nBootOperation = kOpenBoot;
    const char* file = name != nullptr ? name : m_szName;
    MakeCompletionEvent(file);
    m_nBootFileHandle = kMissing;
    uint32_t result = FileRequest(kOpenBoot, false, kBootGroup, bootData != 0 ? 3 : 2,
                                  static_cast<uint32_t>(std::strlen(file)), file);
    if (result != NRPERR_NOERROR)
        return result;
    if (m_nBootFileHandle != kMissing)
        return NRPERR_NOERROR;
    bool warning = m_nRetainMode == 3;
    if (bootData != 0)
        LogMessagePrintf(static_cast<INrpEventSource*>(this), warning ? 178 : 180, "Boot data not found (file: %s)",
                         file);
    else
        LogMessagePrintf(static_cast<INrpEventSource*>(this), warning ? 146 : 148,
                         "Boot project not found (file: %s)", file);
    return NRPERR_NOT_FOUND;
}

uint32_t CNrpServerR0::CloseBootFile()
{
    m_nBootOperation = kCloseBoot;
    uint32_t result = FileRequest(kCloseBoot, false, m_nBootFileHandle, kWholeFile, 0, nullptr);
    return result != NRPERR_NOERROR ? result : m_nFileResult;
}

// Ends a save whether it worked or not: it frees the operation for the next open, drops the event
// and answers the stored requester. A requester port of 0 means nobody waits for an answer.
void CNrpServerR0::CompleteSaveConfig(uint32_t result)
{
    m_nRetainOperation = 0;
    DropCompletionEvent();
    if (m_saveRequester.port != 0)
        WriteControlResponse(&m_saveRequester, m_nSaveInvokeId, result);
    OvmAddrClear(&m_saveRequester);
    m_nSaveInvokeId = 0;
}

void CNrpServerR0::CompleteLoadConfig(uint32_t result)
{
    m_nBootOperation = 0;
    DropCompletionEvent();
    if (m_loadRequester.port != 0)
        WriteControlResponse(&m_loadRequester, m_nLoadInvokeId, result);
    OvmAddrClear(&m_loadRequester);
    m_nLoadInvokeId = 0;
}

// One routine serves both directions, so the order of the fields must stay the same in both
// branches: version first, then value, 32 bits each.
void CNrpServerR0::SerializeRetainData(CFileDataStream* stream)
{
    if (stream == nullptr)
        return;
    if (stream->IsWriting())
    {
        stream->PutUInt32(kRetainVersion);
        stream->PutUInt32(m_nRetainValue);
        return;
    }
    uint32_t version = 0;
    stream->GetUInt32(version);
    if (stream->GetError() != 0)
        return;
    // Both values change only once the new one was read whole.
    uint32_t value = 0;
    stream->GetUInt32(value);
    if (stream->GetError() != 0)
        return;
    m_nPreviousRetainValue = m_nRetainValue;
    m_nRetainValue = value;
}

// Modes 1 to 3 save; with any other mode the request succeeds without touching a file.
uint32_t CNrpServerR0::SaveConfig()
{
    if (m_nRetainMode < 1 || m_nRetainMode > 3)
        return NRPERR_NOERROR;
    uint32_t result = OpenRetainFile(nullptr);
    if (result != NRPERR_NOERROR)
        return result;
    // This stays the result if the stream cannot be allocated. The file is open by then, so it is
    // closed on that path too.
    uint32_t streamError = NRPERR_NO_MEMORY;
    void* block = HcMemAllocate(sizeof(CFileDataStream), nullptr, 0);
    if (block != nullptr)
    {
        auto* stream = new (block) CFileDataStream(static_cast<INrpFileAccess*>(this), NRP_STREAM_WRITE, kStreamBuffer);
        SerializeRetainData(stream);
        // The stream may still hold the few bytes in its buffer, so it is flushed before its error
        // is read; otherwise a failed write could go unseen.
        stream->Flush();
        streamError = stream->GetError();
        stream->DeletingDestructor(NRP_DELETE_FREE);
    }
    uint32_t closed = CloseRetainFile();
    // The first failure wins: a stream error hides the result of the close.
    return streamError != NRPERR_NOERROR ? streamError : closed;
}

// Only modes 2 and 3 load, so mode 1 saves without loading. In mode 3 a failed open is logged but
// reported as success, and the retain value stays as it was; in mode 2 the error goes back to the
// requester.
uint32_t CNrpServerR0::LoadConfig()
{
    if (m_nRetainMode != 2 && m_nRetainMode != 3)
        return NRPERR_NOERROR;
    uint32_t result = OpenBootFile(nullptr, 1);
    if (result != NRPERR_NOERROR)
    {
        if (m_nRetainMode == 3)
        {
            LogMessagePrintf(static_cast<INrpEventSource*>(this), kLogError,
                             "Retain Data not found (Error/WarningCode: 0x%x)", result);
            return NRPERR_NOERROR;
        }
        LogMessagePrintf(static_cast<INrpEventSource*>(this), kLogError, "Retain Data not found (ErrorCode: 0x%x)",
                         result);
        return result;
    }
    uint32_t streamError = NRPERR_NO_MEMORY;
    void* block = HcMemAllocate(sizeof(CFileDataStream), nullptr, 0);
    if (block != nullptr)
    {
        auto* stream = new (block) CFileDataStream(static_cast<INrpFileAccess*>(this), NRP_STREAM_READ, kStreamBuffer);
        SerializeRetainData(stream);
        streamError = stream->GetError();
        stream->DeletingDestructor(NRP_DELETE_FREE);
    }
    uint32_t closed = CloseBootFile();
    return streamError != NRPERR_NOERROR ? streamError : closed;
}

uint32_t CNrpServerR0::WriteControlIndication(const OvmAddr* source, uint32_t invokeId, uint16_t state,
                                              uint16_t deviceState, uint32_t length, const void* data)
{
    if (state != kStateSaveConfig && state != kStateLoadConfig)
        return CNrpPortServer<COvmThreadPortR0>::WriteControlIndication(source, invokeId, state, deviceState, length,
                                                                        data);
    // The two share the completion event and the file members: one at a time.
    if (m_nConfigBusy.exchange(1) != 0)
        return WriteControlResponse(source, invokeId, NRPERR_BUSY);
    if (state == kStateSaveConfig)
    {
        // The requester is copied before the work starts, because the answer is sent from these
        // members at the end.
        m_saveRequester = *source;
        m_nSaveInvokeId = invokeId;
        CompleteSaveConfig(SaveConfig());
    }
    else
    {
        m_loadRequester = *source;
        m_nLoadInvokeId = invokeId;
        CompleteLoadConfig(LoadConfig());
    }
    m_nConfigBusy.store(0);
    return NRPERR_NOERROR;
}

// The position argument is ignored. An empty write succeeds without a request. Otherwise a
// transport error comes first and the service's own result counts only after an answer.
HRESULT CNrpServerR0::FileWrite(uint32_t, const void* data, uint32_t length)
{
    m_nRetainOperation = kWriteRetain;
    if (length == 0)
        return S_OK;
    bool sent = false;
    uint32_t result = FileRequest(kWriteRetain, false, m_nRetainFileHandle, kWholeFile, length, data, &sent);
    if (result == NRPERR_NOERROR)
        result = m_nFileResult;
    return static_cast<HRESULT>(NrpErrorToHResult(result));
}

HRESULT CNrpServerR0::FileRead(uint32_t, void* buffer, uint32_t* length)
{
    if (length == nullptr)
        return E_POINTER;
    m_nBootOperation = kReadBoot;
    uint32_t capacity = *length;
    // Buffer and capacity are set before the request goes out, as the answer is copied straight
    // into the caller's memory by the confirming side.
    m_fileLock.Acquire();
    m_pReadBuffer = buffer;
    m_nReadLength = capacity;
    m_fileLock.Release();
    bool sent = false;
    uint32_t result = FileRequest(kReadBoot, true, m_nBootFileHandle, kWholeFile, capacity, nullptr, &sent);
    // If the request never left, the caller's length is not changed; after a sent request it
    // becomes the byte count, or 0 on failure.
    if (!sent)
        return static_cast<HRESULT>(NrpErrorToHResult(result));
    if (result == NRPERR_NOERROR)
        result = m_nFileResult;
    *length = result == NRPERR_NOERROR ? m_nReadLength : 0;
    return static_cast<HRESULT>(NrpErrorToHResult(result));
}
