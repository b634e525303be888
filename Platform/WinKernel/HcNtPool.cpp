// Pool, MDLs, contiguous memory and debug output of the kernel stand-in.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcNtStandIn.h"

namespace HcPlatform
{
namespace Kernel
{
namespace
{
// What is remembered of a live pool block beyond the ledger's own record, so that a free can
// compare the tag and PoolTypeOf can answer.
struct PoolBlock
{
    POOL_TYPE type;
    ULONG tag;
    SIZE_T size;
};

// All shared state of the functions below. The lock guards the members other than the two ledgers,
// which are called without it. It is a plain std::mutex, so code that holds it must not call a
// function here that takes it again.
struct State
{
    std::mutex lock;
    CBlockLedger pool{"kernel pool"};
    CBlockLedger contiguous{"contiguous memory"};
    // Keyed by the exact address that the allocation returned, so a pointer into the middle of a
    // block is not found.
    std::map<const void*, PoolBlock> blocks;
    Detail::CCallFailure mdlFailure;
    Detail::CCallFailure probeFailure;
    std::set<PMDL> mdls;
    // A subset of mdls: an MDL gets in only while it is allocated, and IoFreeMdl takes it out of
    // both sets.
    std::set<PMDL> locked;
    MdlRequest lastMdl{};
    ProbeRequest lastProbe{};
    int64_t lastContiguousHighest = 0;
    // Freed pool blocks stay readable for a while, so a second free reads defined memory.
    std::deque<void*> quarantine;
    std::string debugOutput;
    // Empty means that MmIsAddressValid falls back to its plain range check.
    std::function<bool(const void*)> validator;
    std::map<const void*, uint64_t> physical;
    // Grows with each MmIsAddressValid call, repeats included and in call order, until ResetPool
    // clears it.
    std::vector<const void*> tested;
};

// The state is created on first use and never deleted, so destructors of static objects can still
// free pool or print while the process ends.
State& S()
{
    static State* state = new State();
    return *state;
}

// Counted in blocks, not bytes.
constexpr size_t kQuarantine = 256;
// Not zero, so code that reads new memory before setting it doesn't happen to find the zeros it
// hoped for.
constexpr uint8_t kNewFill = 0xCD;

// Shared by pool and contiguous memory. Returns null when the ledger has a failure planned for
// this call or when malloc fails, and only a block that really exists is entered in the ledger.
void* TakeMemory(CBlockLedger& ledger, SIZE_T numberOfBytes, ULONG tag)
{
    if (ledger.CountCallAndCheckFailure())
        return nullptr;
    // malloc(0) may return null, which a caller would take for a failed allocation. One byte gives
    // an empty request its own address, while the ledger still records a size of 0.
    void* block = std::malloc(numberOfBytes == 0 ? 1 : numberOfBytes);
    if (block == nullptr)
        return nullptr;
    std::memset(block, kNewFill, numberOfBytes);
    ledger.Add(block, numberOfBytes, tag);
    return block;
}
}  // namespace

CBlockLedger& PoolLedger() { return S().pool; }
size_t LivePoolBlocksWithTag(ULONG tag) { return S().pool.LiveCountWithTag(tag); }

// An unknown block is reported as a fault, and the NonPagedPool returned then is only a filler
// value.
POOL_TYPE PoolTypeOf(const void* block)
{
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().blocks.find(block);
    if (it == S().blocks.end())
    {
        ReportFault("PoolTypeOf a block that is not live pool");
        return NonPagedPool;
    }
    return it->second.type;
}

void FailNthPoolAllocation(uint64_t nth) { S().pool.FailNthCall(nth); }

// This and the similar getters below return a copy made under the lock, so the result is a
// snapshot that later calls don't change.
size_t LiveMdlCount() { return Detail::UnderLock(S(), [&] { return S().mdls.size(); }); }

size_t LockedMdlCount() { return Detail::UnderLock(S(), [&] { return S().locked.size(); }); }

bool IsMdlLive(PMDL mdl) { return Detail::UnderLock(S(), [&] { return S().mdls.count(mdl) != 0; }); }

bool IsMdlLocked(PMDL mdl) { return Detail::UnderLock(S(), [&] { return S().locked.count(mdl) != 0; }); }

MdlRequest LastMdlRequest() { return Detail::UnderLock(S(), [&] { return S().lastMdl; }); }

ProbeRequest LastProbeRequest() { return Detail::UnderLock(S(), [&] { return S().lastProbe; }); }

// The counter is advanced by IoAllocateMdl under the same lock, so a plan can't change halfway
// through a call.
void FailNthMdlAllocation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().mdlFailure.FailNth(nth);
}

void FailNextMdlAllocations(uint64_t count)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().mdlFailure.FailNext(count);
}

void FailNthProbe(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().probeFailure.FailNth(nth);
}

CBlockLedger& ContiguousLedger() { return S().contiguous; }

int64_t LastContiguousHighestAddress() { return Detail::UnderLock(S(), [&] { return S().lastContiguousHighest; }); }

// Replaces the earlier validator; an empty function brings the range check back. Addresses given
// to SetPhysicalAddress count as valid without asking it.
void SetAddressValidator(std::function<bool(const void* address)> validator)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().validator = std::move(validator);
}

// Holds for this exact address only, not for the rest of its page. A second call for the same
// address replaces the first, and the entry also makes MmIsAddressValid answer 1.
void SetPhysicalAddress(const void* virtualAddress, uint64_t physicalAddress)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().physical[virtualAddress] = physicalAddress;
}

std::vector<const void*> AddressesTested() { return Detail::UnderLock(S(), [&] { return S().tested; }); }

std::string DebugOutput() { return Detail::UnderLock(S(), [&] { return S().debugOutput; }); }

void ClearDebugOutput()
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().debugOutput.clear();
}

void Reset()
{
    Detail::ResetPool();
    Detail::ResetMemoryManager();
    Detail::ResetObjects();
    Detail::ResetHardware();
    Detail::ResetPnp();
    Detail::ResetDispatcher();
    Detail::ResetExecutive();
    Detail::ResetProcessor();
    Detail::ResetRegistry();
    Detail::ResetSystem();
    Detail::ResetIo();
}

namespace Detail
{
// Turns leftover MDLs into faults and forgets plans and records. Pool blocks and the quarantine
// are kept, so a block allocated before the reset can still be freed after it.
void ResetPool()
{
    S().pool.FailNthCall(0);
    S().pool.FailFromNthCall(0);
    S().contiguous.FailNthCall(0);
    S().contiguous.FailFromNthCall(0);
    std::vector<std::string> faults;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        // An MDL left both locked and allocated gives two faults, one from each loop.
        for (PMDL mdl : S().locked)
        {
            char text[96];
            std::snprintf(text, sizeof text, "pages of MDL %p left locked", static_cast<void*>(mdl));
            faults.emplace_back(text);
        }
        for (PMDL mdl : S().mdls)
        {
            char text[96];
            std::snprintf(text, sizeof text, "MDL %p left allocated", static_cast<void*>(mdl));
            faults.emplace_back(text);
            // The set holds a dangling pointer from here until the clear below, which happens
            // before the lock is released.
            delete mdl;
        }
        S().locked.clear();
        S().mdls.clear();
        S().mdlFailure.FailNth(0);
        S().probeFailure.FailNth(0);
        S().lastMdl = MdlRequest{};
        S().lastProbe = ProbeRequest{};
        S().lastContiguousHighest = 0;
        S().debugOutput.clear();
        S().validator = nullptr;
        S().physical.clear();
        S().tested.clear();
    }
    // Reported after the lock is released, from texts already built, as the MDLs themselves are
    // gone by now.
    ReportAll(faults);
}
}  // namespace Detail

}  // namespace Kernel
}  // namespace HcPlatform

using namespace HcPlatform::Kernel;

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag)
{
    Detail::RequireIrqlAtMost(poolType == PagedPool ? PASSIVE_LEVEL : DISPATCH_LEVEL, "ExAllocatePoolWithTag");
    void* block = TakeMemory(S().pool, numberOfBytes, tag);
    if (block != nullptr)
    {
        std::lock_guard<std::mutex> guard(S().lock);
        // Entered only after the allocation succeeded, so a failed call leaves no entry behind.
        S().blocks[block] = PoolBlock{poolType, tag, numberOfBytes};
    }
    return block;
}

// Checks the tag, removes the block from the ledger, drops dispatcher objects inside it, and then
// parks the memory in the quarantine instead of releasing it at once.
void ExFreePoolWithTag(PVOID block, ULONG tag)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "ExFreePoolWithTag");
    // Read while the entry still exists, because the dispatcher cleanup needs the extent of the
    // block.
    SIZE_T size = 0;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        auto it = S().blocks.find(block);
        // A tag of 0 frees a block whatever its tag. On a mismatch the block stays live and in the
        // ledger, so it can still be freed with the right tag.
        if (it != S().blocks.end() && tag != 0 && it->second.tag != tag)
        {
            // A real kernel stops the machine here.
            HcPlatform::ReportFault("ExFreePoolWithTag with a tag that is not the block's");
            return;
        }
        if (it != S().blocks.end())
            size = it->second.size;
    }
    // A second free of the same block stops here. Going on would queue the address twice, and the
    // quarantine would later pass it to std::free twice.
    if (!S().pool.Remove(block))
        return;
    // Timers, DPCs and other dispatcher objects in the block end with it.
    Detail::ForgetDispatcherMemory(block, size);
    std::lock_guard<std::mutex> guard(S().lock);
    // The entry goes before the memory does. While the address sits in the quarantine malloc can't
    // hand it out again, so a new block's entry can't be erased by mistake.
    S().blocks.erase(block);
    S().quarantine.push_back(block);
    // One block comes in and at most one goes out, so the 257th free releases the oldest and 256
    // remain.
    if (S().quarantine.size() > kQuarantine)
    {
        std::free(S().quarantine.front());
        S().quarantine.pop_front();
    }
}

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, PVOID irp)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateMdl");
    std::lock_guard<std::mutex> guard(S().lock);
    // Recorded before the failure checks, so LastMdlRequest also shows a request that was refused.
    S().lastMdl = MdlRequest{virtualAddress, length, secondaryBuffer, chargeQuota, irp};
    // Counted into a variable first. Written directly after the || below, it would be skipped
    // whenever the named call fails, and the MDL count would fall behind.
    bool fails = S().mdlFailure.CountCall();
    if (HcPlatform::CountNamedCall("kernel MDL") || fails)
        return nullptr;
    PMDL mdl = new MDL();
    // The address is kept as given, without rounding down to a page.
    mdl->StartVa = virtualAddress;
    mdl->ByteCount = length;
    S().mdls.insert(mdl);
    return mdl;
}

// An unknown MDL is reported and left alone. One that is still locked is reported too, but is
// freed all the same, so it can't show up again as a leak in ResetPool.
void IoFreeMdl(PMDL mdl)
{
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (S().mdls.erase(mdl) == 0)
        {
            HcPlatform::ReportFault("IoFreeMdl of an MDL that is not allocated");
            return;
        }
        if (S().locked.count(mdl) != 0)
        {
            S().locked.erase(mdl);
            HcPlatform::ReportFault("IoFreeMdl of an MDL whose pages are still locked");
        }
    }
    delete mdl;
}

// A planned failure is raised as a C++ KernelException, and the MDL is then not locked, so the
// caller must not unlock it. Locking an MDL twice keeps one entry, which a single MmUnlockPages
// removes.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "MmProbeAndLockPages");
    bool raise = false;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        S().lastProbe = ProbeRequest{mdl, accessMode, operation};
        // An MDL that is not allocated is reported without an exception, and the call doesn't
        // count towards the planned probe failure.
        if (S().mdls.count(mdl) == 0)
            HcPlatform::ReportFault("MmProbeAndLockPages of an MDL that is not allocated");
        else if (S().probeFailure.CountCall())
            raise = true;
        else
            S().locked.insert(mdl);
    }
    if (raise)
        throw KernelException{STATUS_ACCESS_VIOLATION};
}

// The MDL itself stays allocated; IoFreeMdl has to follow.
void MmUnlockPages(PMDL mdl)
{
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().locked.erase(mdl) == 0)
        HcPlatform::ReportFault("MmUnlockPages of an MDL whose pages are not locked");
}

// The highest address is only recorded for LastContiguousHighestAddress. The memory comes from
// malloc, wherever that lies.
PVOID MmAllocateContiguousMemory(SIZE_T numberOfBytes, PHYSICAL_ADDRESS highestAcceptableAddress)
{
    Detail::RequireIrqlAtMost(DISPATCH_LEVEL, "MmAllocateContiguousMemory");
    {
        std::lock_guard<std::mutex> guard(S().lock);
        S().lastContiguousHighest = highestAcceptableAddress.QuadPart;
    }
    return TakeMemory(S().contiguous, numberOfBytes, 0);
}

void MmFreeContiguousMemory(PVOID baseAddress)
{
    // The memory is released at once, without the quarantine that pool blocks pass through. An
    // address the ledger doesn't remove is not freed.
    if (S().contiguous.Remove(baseAddress))
        std::free(baseAddress);
}

// Asks three sources in turn: addresses with a set physical address, then the validator, then the
// range check. With neither of the first two, null gives 0, 0x7FFFFFFFFFFF gives 1 and
// 0x800000000000 gives 0.
BOOLEAN MmIsAddressValid(PVOID virtualAddress)
{
    // The user half of the process, where everything the stand-in hands out lies.
    constexpr uintptr_t kUserEnd = 0x0000800000000000ull;
    std::function<bool(const void*)> validator;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        S().tested.push_back(virtualAddress);
        if (S().physical.count(virtualAddress) != 0)
            return 1;
        // Copied so that it runs after the lock is released. A validator that calls
        // AddressesTested, for example, would otherwise block on the mutex its own thread holds.
        validator = S().validator;
    }
    if (validator)
        return validator(virtualAddress) ? 1 : 0;
    uintptr_t address = reinterpret_cast<uintptr_t>(virtualAddress);
    return address != 0 && address < kUserEnd ? 1 : 0;
}

// Only exact addresses from SetPhysicalAddress are known; others give 0.
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID baseAddress)
{
    std::lock_guard<std::mutex> guard(S().lock);
    PHYSICAL_ADDRESS answer;
    auto known = S().physical.find(baseAddress);
    answer.QuadPart = known != S().physical.end() ? static_cast<int64_t>(known->second) : 0;
    return answer;
}

namespace
{
// One conversion of printf's kind, formatted alone.
template <class T>
std::string FormatOne(const std::string& piece, T value)
{
    // Holds 511 characters and the end mark; snprintf cuts a longer result.
    char text[512];
    std::snprintf(text, sizeof text, piece.c_str(), value);
    return text;
}

// The kernel's printf: %S, %ls and %ws take UTF-16 texts, %hs a narrow one; the rest as the C
// library does them.
std::string FormatKernelText(const char* format, va_list arguments)
{
    // Each conversion is taken apart and rebuilt for one snprintf call. For "%08lX", piece becomes
    // "%08", length "l" and conversion 'X', and FormatOne gets "%08lX" with an unsigned long.
    std::string out;
    const char* at = format;
    while (*at != 0)
    {
        if (*at != '%')
        {
            out += *at++;
            continue;
        }
        std::string piece(1, *at++);
        if (*at == '%')
        {
            out += *at++;
            continue;
        }
        // The test for 0 is needed because strchr also finds the end mark of its own text, which
        // would carry the loop past the end of the format.
        while (*at != 0 && std::strchr("-+ #0", *at) != nullptr)
            piece += *at++;
        // The first round reads the width, the second the precision with its dot: "%8.3d" adds "8"
        // and then ".3".
        for (int part = 0; part < 2; ++part)
        {
            if (part == 1 && *at != '.')
                break;
            if (part == 1)
                piece += *at++;
            if (*at == '*')
            {
                // The star is replaced by its number, so "%*d" with 5 becomes "%5d". FormatOne can
                // pass only one value, and the star's argument has to be taken before the value it
                // belongs to.
                piece += std::to_string(va_arg(arguments, int));
                ++at;
            }
            while (*at >= '0' && *at <= '9')
                piece += *at++;
        }
        // Kept apart from piece, since it decides which type va_arg reads and the C library may
        // not know 'w'.
        std::string length;
        while (*at != 0 && std::strchr("hlzjtLw", *at) != nullptr)
            length += *at++;
        // The format ended inside a conversion; the unfinished piece is dropped and no value is
        // read for it.
        if (*at == 0)
            break;
        char conversion = *at++;
        if (conversion == 'S' || (conversion == 's' && (length == "l" || length == "w")))
        {
            const WCHAR* text = va_arg(arguments, const WCHAR*);
            out += text != nullptr ? Detail::Utf8(text) : "(null)";
        }
        else if (conversion == 's')
        {
            out += FormatOne(piece + "s", va_arg(arguments, const char*));
        }
        else if (std::strchr("diouxXc", conversion) != nullptr)
        {
            bool isSigned = conversion == 'd' || conversion == 'i';
            // The type read must match the size the caller passed, or this and the later arguments
            // come out wrong. "j" is read and printed as long long.
            if (length == "ll" || length == "j")
                out += isSigned ? FormatOne(piece + "ll" + conversion, va_arg(arguments, long long))
                                : FormatOne(piece + "ll" + conversion, va_arg(arguments, unsigned long long));
            else if (length == "l")
                out += isSigned ? FormatOne(piece + "l" + conversion, va_arg(arguments, long))
                                : FormatOne(piece + "l" + conversion, va_arg(arguments, unsigned long));
            else if (length == "z" || length == "t")
                out += FormatOne(piece + "z" + conversion, va_arg(arguments, size_t));
            else
                out += FormatOne(piece + conversion, va_arg(arguments, int));
        }
        else if (conversion == 'p')
        {
            out += FormatOne(piece + "p", va_arg(arguments, void*));
        }
        else if (std::strchr("feEgGaA", conversion) != nullptr)
        {
            out += FormatOne(piece + conversion, va_arg(arguments, double));
        }
        else
        {
            // An unknown conversion is written out as it stood, and no argument is consumed for
            // it.
            out += piece + length + conversion;
        }
    }
    return out;
}
}  // namespace

// The text is formatted before the lock is taken and appended in one step, so output from several
// threads mixes only between calls, not within one.
ULONG DbgPrint(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatKernelText(format, arguments);
    va_end(arguments);
    std::lock_guard<std::mutex> guard(S().lock);
    S().debugOutput += text;
    return 0;
}
