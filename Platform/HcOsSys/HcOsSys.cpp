#include <link.h>
#include <strings.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "Platform/HcOsSys/HcOsSysControl.h"
#include "SDK/Src/Os/HcOs.h"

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

struct ProcessSearch
{
    const char* name;
    bool found;
    void* base;
    uint64_t size;
    std::string path;
};

int VisitLoadedObject(struct dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<ProcessSearch*>(data);
    const char* path = info->dlpi_name;
    if (path == nullptr || path[0] == '\0')
        return 0;
    const char* slash = std::strrchr(path, '/');
    const char* file = slash != nullptr ? slash + 1 : path;
    if (strcasecmp(file, search->name) != 0)
        return 0;
    uint64_t low = UINT64_MAX;
    uint64_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        low = segment.p_vaddr < low ? segment.p_vaddr : low;
        high = segment.p_vaddr + segment.p_memsz > high ? segment.p_vaddr + segment.p_memsz : high;
    }
    if (high <= low)
        return 0;
    search->found = true;
    search->base = reinterpret_cast<void*>(info->dlpi_addr + low);
    search->size = high - low;
    char* full = realpath(path, nullptr);
    search->path = full != nullptr ? full : path;
    std::free(full);
    return 1;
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
        State().allocations.push_back(OsSysAllocateCall{size, sourceText, line});
    }
    if (OsSysLedger().CountCallAndCheckFailure() || size > SIZE_MAX - kHeader)
        return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + kHeader));
    if (raw == nullptr)
        return nullptr;
    std::memcpy(raw, &size, sizeof size);
    // New contents are not defined: a fill that no caller may rely on.
    std::memset(raw + kHeader, OS_SYS_NEW_FILL, static_cast<size_t>(size));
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
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    *time = static_cast<uint64_t>(now.tv_sec) * 10000000ull + static_cast<uint64_t>(now.tv_nsec) / 100 +
            kUnixEpochIn1601;
}

void* OsGetModuleInfo(const char* imageName, uint32_t* size, char* path, uint64_t pathLength)
{
    if (imageName == nullptr)
        return nullptr;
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
    if (!listed)
    {
        ProcessSearch search{imageName, false, nullptr, 0, std::string()};
        dl_iterate_phdr(VisitLoadedObject, &search);
        if (search.found)
            found = ImageEntry{false, search.base, static_cast<uint32_t>(search.size), search.path};
    }
    if (found.hidden || found.base == nullptr)
        return nullptr;
    if (size != nullptr)
        *size = found.size;
    if (path != nullptr && pathLength != 0)
    {
        size_t copied = found.path.size() < pathLength - 1 ? found.path.size() : static_cast<size_t>(pathLength - 1);
        std::memcpy(path, found.path.data(), copied);
        path[copied] = '\0';
    }
    return found.base;
}
