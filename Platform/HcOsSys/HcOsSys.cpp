/*
 * Answers the four imported system calls from malloc, the real clock and the objects loaded into
 * the process, while the control functions override what those calls see and read back their logs.
 * One mutex-guarded state holds the call logs, the image table and the fixed time; live blocks are
 * kept apart in a ledger. An image lookup asks the table first and turns to the loaded objects
 * only for a name without an entry. A reset clears the state but not the ledger.
 */
#include <strings.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <HcOsSys.h>
#include "HcOsSysControl.h"
#include "HcProcessImages.h"

namespace HcPlatform
{
namespace
{
// Size kept in front of each block.
constexpr size_t kHeader = 16;
// 1601-01-01 to 1970-01-01 in 100-ns units.
constexpr uint64_t kUnixEpochIn1601 = 116444736000000000ull;

struct ImageEntry
{
    bool hidden;
    void* base;
    uint32_t size;
    std::string path;
};

struct OsSysState
{
    std::mutex lock;
    std::vector<OsSysAllocateCall> allocations;
    std::vector<void*> frees;
    std::map<std::string, ImageEntry> images;   // by lower-case name
    uint32_t lookups = 0;
    bool fixedTime = false;
    uint64_t time = 0;
};

OsSysState& State()
{
    // Never deleted, so a call made while the process exits still finds its lock and tables.
    static OsSysState* state = new OsSysState();
    return *state;
}

std::string Lower(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool FileNameIs(const char* loaderPath, void* name)
{
    const char* slash = std::strrchr(loaderPath, '/');
    const char* file = slash != nullptr ? slash + 1 : loaderPath;
    return strcasecmp(file, static_cast<const char*>(name)) == 0;
}
}  // namespace

CBlockLedger& OsSysLedger()
{
    static CBlockLedger* ledger = new CBlockLedger("HcOsSys");
    return *ledger;
}

std::vector<OsSysAllocateCall> OsSysAllocateCalls()
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().allocations;
}

std::vector<void*> OsSysFreeCalls()
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().frees;
}

void OsSysSetImage(const std::string& name, void* base, uint32_t size, const std::string& path)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().images[Lower(name)] = ImageEntry{false, base, size, path};
}

void OsSysHideImage(const std::string& name)
{
    std::lock_guard<std::mutex> guard(State().lock);
    // The entry stays in the table to stop the lookup there; erasing it would let a loaded object
    // of that name be found.
    State().images[Lower(name)] = ImageEntry{true, nullptr, 0, std::string()};
}

uint32_t OsSysLookupCount()
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().lookups;
}

void OsSysSetSystemTime(uint64_t time)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().fixedTime = true;
    State().time = time;
}

void OsSysUseClock()
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().fixedTime = false;
}

void OsSysReset()
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().allocations.clear();
    State().frees.clear();
    State().images.clear();
    State().lookups = 0;
    State().fixedTime = false;
}

}  // namespace HcPlatform

using namespace HcPlatform;

void* HcMemAllocate(uint64_t size, const char* sourceText, uint32_t line)
{
    {
        std::lock_guard<std::mutex> guard(State().lock);
        // Logged before any check, so failed requests appear too. The text pointer is kept, not
        // the text, which must outlive the log.
        State().allocations.push_back(OsSysAllocateCall{size, sourceText, line});
    }
    // The ledger counts the call first, so an oversized request counts towards an injected failure
    // too. The size test keeps the sum below from overflowing: with a 64-bit size_t, UINT64_MAX +
    // 16 would wrap to 15.
    if (OsSysLedger().CountCallAndCheckFailure() || size > SIZE_MAX - kHeader)
        return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + kHeader));
    if (raw == nullptr)
        return nullptr;
    std::memcpy(raw, &size, sizeof size);
    // New contents are not defined: a fill that no caller may rely on.
    std::memset(raw + kHeader, OS_SYS_NEW_FILL, static_cast<size_t>(size));
    // The ledger holds the address the caller gets, 16 bytes past malloc's.
    OsSysLedger().Add(raw + kHeader, size);
    return raw + kHeader;
}

void HcMemFree(void* block)
{
    {
        std::lock_guard<std::mutex> guard(State().lock);
        State().frees.push_back(block);
    }
    if (block == nullptr)
        return;
    // Only a block the ledger accepts is freed, from the start of its header, the address malloc
    // gave.
    if (OsSysLedger().Remove(block))
        std::free(static_cast<uint8_t*>(block) - kHeader);
}

void OsQuerySystemTime(uint64_t* time)
{
    if (time == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        if (State().fixedTime)
        {
            *time = State().time;
            return;
        }
    }
    // Seconds and nanoseconds are scaled apart: 1 s and 250 ns after 1970 gives 10000000 + 2 units
    // on top of the epoch offset.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    *time = static_cast<uint64_t>(now.tv_sec) * 10000000ull + static_cast<uint64_t>(now.tv_nsec) / 100 +
            kUnixEpochIn1601;
}

void* OsGetModuleInfo(const char* imageName, uint32_t* size, char* path, uint64_t pathLength)
{
    if (imageName == nullptr)
        return nullptr;
    // Starts hidden, so a name found nowhere ends as null below.
    ImageEntry found{true, nullptr, 0, std::string()};
    bool listed = false;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        ++State().lookups;
        auto entry = State().images.find(Lower(imageName));
        if (entry != State().images.end())
        {
            found = entry->second;
            listed = true;
        }
    }
    ProcessImage image{nullptr, 0, std::string(), std::string()};
    if (!listed && FindProcessImage(FileNameIs, const_cast<char*>(imageName), &image))
        found = ImageEntry{false, image.base, static_cast<uint32_t>(image.size), image.path};
    if (found.hidden || found.base == nullptr)
        return nullptr;
    if (size != nullptr)
        *size = found.size;
    if (path != nullptr && pathLength != 0)
    {
        // One byte is kept for the zero: a 20-character path and a length of 4 copy 3 characters.
        // The test for length 0 above keeps the subtraction from wrapping.
        size_t copied = found.path.size() < pathLength - 1 ? found.path.size() : static_cast<size_t>(pathLength - 1);
        std::memcpy(path, found.path.data(), copied);
        path[copied] = '\0';
    }
    return found.base;
}
