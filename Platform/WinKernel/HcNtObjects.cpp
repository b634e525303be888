// Object manager of the kernel stand-in beyond threads: the references callers take on file,
// device and section objects, and handles of sections and processes. Threads, events and keys
// keep their own tables; the dispatcher's handle routines come here for any other handle.
#include <cstdio>
#include <map>
#include <mutex>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcNtStandIn.h"

namespace HcPlatform
{
namespace Kernel
{
namespace
{
// The entry is bookkeeping beside the object and does not own it. A count of zero is normal and
// does not remove the entry.
struct ObjectEntry
{
    std::string kind;
    uint64_t references;  // taken by callers
};

struct HandleEntry
{
    const void* object;
    std::string kind;
};

// Objects are known by address and handles by value, and one lock guards both tables.
struct State
{
    std::mutex lock;
    std::map<const void*, ObjectEntry> objects;
    std::map<HANDLE, HandleEntry> handles;
    uintptr_t nextHandle = 0x7000;
};

State& S()
{
    static State* state = new State();
    return *state;
}
}  // namespace

// Returns 0 for an unknown object as well as for a known one without references. IsObject tells
// the two apart.
size_t ObjectReferences(const void* object)
{
    std::lock_guard<std::mutex> guard(S().lock);
    auto known = S().objects.find(object);
    return known != S().objects.end() ? known->second.references : 0;
}

uint64_t ObjectReferencesHeld()
{
    std::lock_guard<std::mutex> guard(S().lock);
    uint64_t held = 0;
    for (const auto& object : S().objects)
        held += object.second.references;
    return held;
}

size_t OpenObjectHandleCount() { return Detail::UnderLock(S(), [&] { return S().handles.size(); }); }

namespace Detail
{
void RegisterObject(const void* object, const char* kind)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // Assignment replaces an existing entry, so registering an address again restarts its count at
    // zero. An object created where an earlier one lay does not inherit the old references.
    S().objects[object] = ObjectEntry{kind, 0};
}

bool IsObject(const void* object)
{
    return UnderLock(S(), [&] { return S().objects.count(object) != 0; });
}

// Returns false, with nothing changed, for an address that was not registered.
bool AddReference(const void* object)
{
    std::lock_guard<std::mutex> guard(S().lock);
    auto known = S().objects.find(object);
    if (known == S().objects.end())
        return false;
    ++known->second.references;
    return true;
}

bool DropReference(const void* object, LONG_PTR* left)
{
    std::lock_guard<std::mutex> guard(S().lock);
    auto known = S().objects.find(object);
    // Refusing at zero keeps the unsigned count from wrapping round. In both refused cases the
    // caller's result variable is left unwritten.
    if (known == S().objects.end() || known->second.references == 0)
        return false;
    *left = static_cast<LONG_PTR>(--known->second.references);
    return true;
}

// Opening a handle takes no reference on the object; handles and references are counted and
// reported separately.
HANDLE OpenObjectHandle(const void* object, const char* kind)
{
    std::lock_guard<std::mutex> guard(S().lock);
    HANDLE handle = reinterpret_cast<HANDLE>(S().nextHandle);
    // Handles step by four, 0x7000, 0x7004 and so on, and a closed value is not reused before a
    // reset.
    S().nextHandle += 4;
    S().handles[handle] = HandleEntry{object, kind};
    return handle;
}

// False means the handle is not in this table, which covers a second close too.
bool CloseObjectHandle(HANDLE handle)
{
    return UnderLock(S(), [&] { return S().handles.erase(handle) != 0; });
}

const void* ObjectOfHandle(HANDLE handle, const char* kind)
{
    std::lock_guard<std::mutex> guard(S().lock);
    auto known = S().handles.find(handle);
    // A null kind accepts a handle of any kind. Otherwise the text is compared, not the pointer,
    // because the stored side is a std::string. Unknown handles and wrong kinds both give null.
    if (known == S().handles.end() || (kind != nullptr && known->second.kind != kind))
        return nullptr;
    return known->second.object;
}

// Gathers a message for each object that still has references and each open handle, empties the
// tables, and reports after the lock is released.
void ResetObjects()
{
    std::vector<std::string> faults;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (const auto& object : S().objects)
        {
            if (object.second.references == 0)
                continue;
            char text[128];
            std::snprintf(text, sizeof text, "%llu references left on the %s object %p",
                          static_cast<unsigned long long>(object.second.references), object.second.kind.c_str(),
                          object.first);
            faults.emplace_back(text);
        }
        for (const auto& handle : S().handles)
        {
            char text[96];
            std::snprintf(text, sizeof text, "%s handle %p left open", handle.second.kind.c_str(), handle.first);
            faults.emplace_back(text);
        }
        S().objects.clear();
        S().handles.clear();
        // Starting over at the first value gives each run the same handle numbers.
        S().nextHandle = 0x7000;
    }
    ReportAll(faults);
}
}  // namespace Detail

}  // namespace Kernel
}  // namespace HcPlatform

using namespace HcPlatform::Kernel;

LONG_PTR ObfReferenceObject(PVOID object)
{
    if (!Detail::AddReference(object))
    {
        HcPlatform::ReportFault("ObfReferenceObject of an object the stand-in does not know");
        return 0;
    }
    // The count is read under a second, separate locking, so it can already include a change made
    // by another thread after this reference was taken.
    return static_cast<LONG_PTR>(ObjectReferences(object));
}
