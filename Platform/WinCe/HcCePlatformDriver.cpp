// The platform's support driver "KRV1:" of the CE stand-in, behind CreateFileW and
// DeviceIoControl: PCI configuration spaces with base-address-register sizing, bus-address
// translation, mappings of physical memory and allocations. Its records carry 32-bit addresses
// in the caller's process, which it writes through for exactly the lengths they state.
#include <cstring>
#include <map>
#include <mutex>

#include <windows.h>
#include "HcCeControl.h"
#include "HcCeStandIn.h"
#include "HcPciFunctions.h"

namespace HcPlatform
{
namespace Ce
{
namespace
{
// Simulates a device driver in memory: opening the device name yields a handle, and requests sent
// on that handle are decoded by control code and answered from one shared, mutex-guarded state.
// The control functions fill that state beforehand with PCI functions, failures, limits and fixed
// answers, and read the recorded opens and requests back afterwards. A request passes the handle
// check, then the failure counter, then the code's own handling, and is recorded whether it
// succeeded or not. The driver must be made present before an open can succeed, and a reset
// reports mappings still live before restoring the defaults.
const std::u16string kName = u"KRV1:";
constexpr DWORD kMap = 0x150800;
constexpr DWORD kUnmap = 0x150804;
constexpr DWORD kReadBusData = 0x150808;
constexpr DWORD kTranslate = 0x15080C;
constexpr DWORD kWriteAtOffset = 0x150810;
constexpr DWORD kReadAtOffset = 0x150814;
constexpr DWORD kAllocate = 0x150818;
constexpr DWORD kRelease = 0x15081C;
constexpr DWORD kQuery = 0x150880;
constexpr DWORD kPciConfiguration = 4;
// Mapped addresses are plain numbers counted up from here. No memory is reserved behind them, so a
// caller can compare and unmap them but not read through them.
constexpr uint32_t kFirstMapping = 0xC0000000u;

// What a reset puts back.
struct Data
{
    bool present = false;
    CPciFunctions functions;
    std::vector<DeviceOpen> opens;
    std::vector<PlatformRequest> requests;
    // Not owned. While it is null, requests are recorded as made without the section held.
    const CRITICAL_SECTION* watched = nullptr;
    // One countdown per control code, so a failure injected for one code is not used up by
    // requests of another.
    std::map<DWORD, CCallFailure> failures;
    // Overrides of the reported byte count by control code; a negative entry means no override.
    std::map<DWORD, int64_t> returnedBytes;
    // Zero means no limit; it applies to both ways of reading configuration space.
    DWORD readLimit = 0;
    uint32_t translationOffset = 0;
    std::vector<PlatformMapping> mappings;
    uint32_t nextMapping = kFirstMapping;
    uint32_t allocationFirst = 0x08000000u;
    uint32_t allocationSecond = 0xB0000000u;
    std::vector<uint8_t> queryAnswer = std::vector<uint8_t>(8, 0);
};

// The mutex sits outside the base because it cannot be assigned: a reset overwrites the Data part
// alone while the lock is still held.
struct State : Data
{
    std::mutex lock;
};

State& S()
{
    static State state;
    return state;
}

// An address of the caller's process, as a record carries it.
uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }

// A word missing from a short input counts as 0, so the handlers that use this need no size check
// of their own.
uint32_t Word(const std::vector<uint32_t>& words, size_t index) { return index < words.size() ? words[index] : 0; }

// Copies bytes instead of storing through a uint32_t pointer, so the target need not be aligned.
void PutWord(void* to, uint32_t value) { std::memcpy(to, &value, 4); }

// Caller holds the lock. What the driver does with one request; false when it refuses it.
bool Serve(PlatformRequest& request, std::vector<uint32_t>& words, uint8_t* out, DWORD outSize, DWORD* moved)
{
    *moved = 0;
    switch (request.code)
    {
    case kMap:
    {
        if (words.size() < 2 || outSize < 4)
            return false;
        // The offset within the 4 KiB page carries over: physical 0xFEB01234 as the first mapping
        // gives 0xC0000234.
        uint32_t address = S().nextMapping + (words[0] & 0xFFF);
        // Rounds offset plus length up to 64 KiB and adds another 64 KiB as a gap, so neighbouring
        // mappings never touch. Length 0x100 at page offset 0x234 moves the next start from
        // 0xC0000000 to 0xC0020000. Unmapping does not give the range back, so a stale address is
        // not handed out again soon.
        S().nextMapping += (words[1] + (words[0] & 0xFFF) + 0xFFFF) / 0x10000 * 0x10000 + 0x10000;
        S().mappings.push_back(PlatformMapping{words[0], words[1], address});
        PutWord(out, address);
        *moved = 4;
        return true;
    }
    case kUnmap:
    {
        for (auto it = S().mappings.begin(); it != S().mappings.end(); ++it)
        {
            // Both address and length must match the mapping; unmapping a part of one is a fault,
            // as is unmapping it twice.
            if (it->address == Word(words, 0) && it->length == Word(words, 1))
            {
                S().mappings.erase(it);
                return true;
            }
        }
        ReportFault("KRV1: unmap of an address that is not mapped with that length");
        return false;
    }
    case kReadBusData:
    {
        // The output: the count word, then the address of the caller's data buffer.
        uint32_t length = Word(words, 3);
        // The stated output size covers the count word plus the data, although the data goes to a
        // separate buffer: a 64-byte read must state 68. The minimum of 8 leaves room for the
        // buffer address that is read from the second word.
        if (outSize < 8 || outSize != static_cast<uint64_t>(length) + 4)
        {
            ReportFault("KRV1: a bus-data read whose output is not the count word and the data's length");
            return false;
        }
        uint32_t data;
        std::memcpy(&data, out + 4, 4);
        // The limit only shortens a read. With a limit of 16, a request for 64 bytes succeeds and
        // reports a count of 16, which lets a test exercise short reads.
        uint32_t wanted = S().readLimit != 0 && S().readLimit < length ? S().readLimit : length;
        // A bus type other than PCI configuration is no failure here: the request succeeds with a
        // count of 0 and the buffer is left alone.
        uint32_t read = Word(words, 0) == kPciConfiguration
                            ? S().functions.Read(Word(words, 1), Word(words, 2), At(data), 0, wanted)
                            : 0;
        // Taken after the read, and only as long as what was delivered, so bytes the driver did
        // not write stay out of the record.
        request.data.assign(At(data), At(data) + read);
        PutWord(out, read);
        *moved = 4 + read;
        return true;
    }
    case kTranslate:
    {
        // The address space's word is read and written back; the output holds the address of
        // the caller's translated address.
        if (words.size() < 6 || outSize < 4)
            return false;
        // The address is kept locally and its word cleared, because the words are copied into the
        // record afterwards and an address would differ from run to run.
        uint32_t spaceAddress = words[4];
        words[4] = 0;
        uint32_t space;
        std::memcpy(&space, At(spaceAddress), 4);
        request.addressSpace = space;
        uint32_t translated;
        // The output's first word is a pointer on entry and stays unchanged; the translated
        // address goes to where it points.
        std::memcpy(&translated, out, 4);
        // With an offset of 0x1000, bus address 0xE0000000 becomes 0xE0001000. The sum wraps at 32
        // bits.
        PutWord(At(translated), words[2] + S().translationOffset);
        PutWord(At(spaceAddress), space);
        *moved = 4;
        return true;
    }
    case kWriteAtOffset:
    case kReadAtOffset:
    {
        // Input words used below: 0 bus type, 1 and 2 the function's location, 3 the data address,
        // 4 the offset, 5 the length.
        if (words.size() < 6 || outSize < 4)
            return false;
        uint8_t* data = At(words[3]);
        words[3] = 0;
        uint32_t count = 0;
        if (words[0] == kPciConfiguration && request.code == kWriteAtOffset)
        {
            // Captured before the write and at the full requested length, so the record shows what
            // the caller sent even if the count comes out smaller.
            request.data.assign(data, data + words[5]);
            count = S().functions.Write(words[1], words[2], data, words[4], words[5]);
        }
        else if (words[0] == kPciConfiguration)
        {
            uint32_t wanted = S().readLimit != 0 && S().readLimit < words[5] ? S().readLimit : words[5];
            count = S().functions.Read(words[1], words[2], data, words[4], wanted);
            request.data.assign(data, data + count);
        }
        // The count is the only sign of a short or empty transfer, since the request itself still
        // succeeds.
        PutWord(out, count);
        *moved = 4;
        return true;
    }
    case kAllocate:
        if (words.empty() || outSize < 8)
            return false;
        PutWord(out, S().allocationFirst);
        PutWord(out + 4, S().allocationSecond);
        *moved = 8;
        return true;
    case kRelease:
        // Releases are not matched against allocations; any input of at least one word is
        // accepted.
        return !words.empty();
    case kQuery:
        if (words.empty() || outSize < 8)
            return false;
        std::memcpy(out, S().queryAnswer.data(), 8);
        *moved = 8;
        return true;
    // An unknown code is refused like a malformed request, and it is recorded too.
    default:
        return false;
    }
}
}  // namespace

void SetPlatformDriverPresent(bool present)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().present = present;
}

void AddPciFunction(DWORD bus, DWORD slot, const std::vector<uint8_t>& configuration,
                    const std::vector<DWORD>& barSizes)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().functions.Add(bus, slot, configuration, std::vector<uint32_t>(barSizes.begin(), barSizes.end()));
}

std::vector<uint8_t> PciConfiguration(DWORD bus, DWORD slot)
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().functions.Configuration(bus, slot);
}

std::vector<DeviceOpen> DeviceOpens()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().opens;
}

std::vector<PlatformRequest> PlatformRequests()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().requests;
}

void WatchCriticalSection(const CRITICAL_SECTION* section)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().watched = section;
}

void FailNthPlatformRequest(DWORD code, uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().failures[code].FailNth(nth);
}

void SetPlatformReturnedBytes(DWORD code, int64_t bytes)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().returnedBytes[code] = bytes;
}

void LimitPlatformReads(DWORD bytes)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().readLimit = bytes;
}

void SetPlatformTranslationOffset(uint32_t offset)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().translationOffset = offset;
}

std::vector<PlatformMapping> PlatformMappings()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().mappings;
}

void SetPlatformAllocation(uint32_t first, uint32_t second)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().allocationFirst = first;
    S().allocationSecond = second;
}

void SetPlatformQueryAnswer(const std::vector<uint8_t>& eight)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().queryAnswer = eight;
    // Pads with zeros or cuts to 8 bytes, because the query handler copies exactly 8 from this
    // vector.
    S().queryAnswer.resize(8);
}

namespace Detail
{
void ResetPlatformDriver()
{
    // Messages are gathered under the lock and reported once it is released, so reporting never
    // runs with the driver's mutex held.
    std::vector<std::string> faults;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (const PlatformMapping& mapping : S().mappings)
            faults.push_back("KRV1: mapping of " + std::to_string(mapping.length) + " bytes left mapped");
        static_cast<Data&>(S()) = Data{};
    }
    ReportAll(faults);
}
}  // namespace Detail

}  // namespace Ce
}  // namespace HcPlatform

using namespace HcPlatform::Ce;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES*,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE)
{
    std::u16string name = fileName != nullptr ? fileName : u"";
    bool present = false;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        // Names are compared folded, so the caller's spelling may differ in case from the driver's
        // name.
        present = S().present && Detail::Folded(name) == Detail::Folded(kName);
    }
    // The handle is opened under the fixed name, not the caller's spelling, because
    // DeviceIoControl checks handles against that name.
    HANDLE handle = present ? Detail::OpenDeviceHandle(kName) : INVALID_HANDLE_VALUE;
    if (!present)
        SetLastError(ERROR_FILE_NOT_FOUND);
    std::lock_guard<std::mutex> guard(S().lock);
    // Refused opens are recorded as well, with the name as the caller wrote it; a null name is
    // recorded as empty.
    S().opens.push_back(DeviceOpen{name, desiredAccess, shareMode, creationDisposition, flagsAndAttributes, handle});
    return handle;
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, OVERLAPPED*)
{
    // A handle of another kind ends the call here: nothing is recorded and no failure countdown
    // advances.
    if (!Detail::IsDeviceHandle(device, kName))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    bool held = false;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        held = S().watched != nullptr && IsCriticalSectionHeldByCaller(S().watched);
    }
    std::lock_guard<std::mutex> guard(S().lock);
    PlatformRequest request{ioControlCode, {}, outBufferSize, FALSE, 0, {}, 0, held};
    // Whole words only: an input of 26 bytes gives 6 words and the last 2 bytes are ignored.
    std::vector<uint32_t> words(inBufferSize / 4);
    if (inBuffer != nullptr && !words.empty())
        std::memcpy(words.data(), inBuffer, words.size() * 4);
    DWORD moved = 0;
    // Counted before the request is looked at, so malformed requests use up the countdown too. An
    // injected failure skips the handling entirely and nothing is written to the caller's buffers.
    bool fails = S().failures[ioControlCode].CountCall();
    bool served = !fails && Serve(request, words, static_cast<uint8_t*>(outBuffer), outBufferSize, &moved);
    // Must follow the handling, which clears the address words it uses.
    request.input = words;
    auto forced = S().returnedBytes.find(ioControlCode);
    // Changes only the reported number. A query forced to 2 still writes its 8 bytes but reports
    // 2, and a failed request reports 0 regardless.
    if (served && forced != S().returnedBytes.end() && forced->second >= 0)
        moved = static_cast<DWORD>(forced->second);
    request.answer = served ? TRUE : FALSE;
    request.returned = served ? moved : 0;
    if (bytesReturned != nullptr)
        *bytesReturned = request.returned;
    S().requests.push_back(request);
    if (!served)
        SetLastError(ERROR_INVALID_PARAMETER);
    return request.answer;
}
