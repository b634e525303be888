// The registry of the CE stand-in: one tree below HKEY_LOCAL_MACHINE with typed values and
// open keys that must be closed.
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "HcCeControl.h"
#include "HcCeStandIn.h"
#include "HcPathParts.h"

namespace HcPlatform
{
namespace Ce
{
namespace
{
// Keeps a registry tree in memory and serves both the Reg* calls and the test controls from it
// under one mutex. The Reg* calls go through handles: an open or create walks the tree from a base
// key, records the attempt and hands out a new handle with its granted access, which later calls
// look up. The test controls walk from the root by path and need neither handle nor access. Names
// are matched by their folded form while the given spelling is kept. A reset reports keys left
// open and then empties the tree and the handle table together.
struct Value
{
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};

struct Key
{
    // The spelling used when the key was first made; later opens in another case do not change it.
    std::u16string name;
    // Map nodes stay in place when others are added, so an open key can point straight at its
    // node. Erasing a key would break that for any handle still open on it.
    std::map<std::u16string, Key> keys;      // by folded name
    std::map<std::u16string, Value> values;  // by folded name
};

struct OpenKey
{
    // Not owned: it points into the tree and holds only until the tree is replaced.
    Key* key;
    // Built from the spellings the caller used, so it may differ in case from the names in the
    // tree.
    std::u16string path;
    // The access asked for at opening, granted in full; later calls are checked against it.
    REGSAM access;
};

// Handles lie apart from the other handles of the stand-in.
constexpr uintptr_t kFirstKeyHandle = 0x50000000;

struct State
{
    std::mutex lock;
    Key root;
    std::map<HKEY, OpenKey> handles;
    // Raised by 4 before each use, so the first handle is 0x50000004 and the next 0x50000008.
    // Closed handles are not reused before a reset, which lets a second close or a late use be
    // noticed.
    uintptr_t lastHandle = kFirstKeyHandle;
    std::vector<KeyOpenRecord> opens;
    std::vector<std::u16string> flushes;
};

// Goes with the image that carries the stand-in.
State& S()
{
    static State state;
    return state;
}


// An empty base adds no separator, so paths below the root start with their first key: "SOFTWARE",
// then "SOFTWARE\Quorvel".
std::u16string Join(const std::u16string& base, const std::u16string& part)
{
    return base.empty() ? part : base + u"\\" + part;
}

// Caller holds the lock. Missing keys are made on the way when asked.
Key* Walk(Key* from, const std::u16string& path, bool create, bool* created)
{
    // Goes down one level per path part. Without create, the first missing part ends the walk and
    // the tree is unchanged.
    Key* key = from;
    for (const std::u16string& part : SplitBackslashPath(path))
    {
        std::u16string folded = Detail::Folded(part);
        auto it = key->keys.find(folded);
        if (it == key->keys.end())
        {
            if (!create)
                return nullptr;
            // The folded form is the lookup key, and the spelling given is stored beside it for
            // enumeration.
            it = key->keys.emplace(folded, Key{}).first;
            it->second.name = part;
            // Only ever set to true, so the caller must start it at false.
            if (created != nullptr)
                *created = true;
        }
        key = &it->second;
    }
    return key;
}

// Caller holds the lock. HKEY_LOCAL_MACHINE or an open key.
const OpenKey* Base(HKEY key)
{
    // Gives the predefined root the same form as an opened key, with full access and an empty
    // path, so callers need no special case for it.
    static OpenKey root{nullptr, u"", KEY_ALL_ACCESS};
    if (key == HKEY_LOCAL_MACHINE)
    {
        root.key = &S().root;
        return &root;
    }
    auto it = S().handles.find(key);
    return it != S().handles.end() ? &it->second : nullptr;
}

// Caller holds the lock.
const OpenKey* Opened(HKEY key, REGSAM needed, LONG* error)
{
    // All needed access bits must be present: a key opened with KEY_SET_VALUE alone answers a
    // query with ERROR_ACCESS_DENIED. The returned pointer is good only while the lock is held,
    // since closing the handle erases the entry.
    const OpenKey* open = Base(key);
    *error = open == nullptr ? ERROR_INVALID_HANDLE : (open->access & needed) != needed ? ERROR_ACCESS_DENIED : 0;
    return *error == 0 ? open : nullptr;
}

LONG Open(HKEY key, LPCWSTR subKey, REGSAM desired, DWORD options, bool create, PHKEY result, DWORD* disposition)
{
    std::lock_guard<std::mutex> guard(S().lock);
    std::u16string sub = subKey != nullptr ? subKey : u"";
    const OpenKey* base = Base(key);
    // An unknown base still gets a path for the record, such as "?\Quorvel".
    std::u16string path = base != nullptr ? base->path : u"?";
    for (const std::u16string& part : SplitBackslashPath(sub))
        path = Join(path, part);
    KeyOpenRecord record{path, desired, create, options, 0};
    bool created = false;
    Key* found = base != nullptr ? Walk(base->key, sub, create, &created) : nullptr;
    if (base == nullptr || result == nullptr)
        record.result = ERROR_INVALID_PARAMETER;
    else if (found == nullptr)
        record.result = ERROR_FILE_NOT_FOUND;
    else
    {
        HKEY handle = reinterpret_cast<HKEY>(S().lastHandle += 4);
        S().handles[handle] = OpenKey{found, path, desired};
        *result = handle;
        // A new parent can only have new keys below it, so if anything was created on the way, the
        // last key is new as well.
        if (disposition != nullptr)
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    // Failed attempts are recorded too, with the error the caller receives.
    S().opens.push_back(record);
    return record.result;
}
}  // namespace

void CreateRegistryKey(const std::u16string& path)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Walk(&S().root, path, true, nullptr);
}

bool RegistryKeyExists(const std::u16string& path)
{
    std::lock_guard<std::mutex> guard(S().lock);
    return Walk(&S().root, path, false, nullptr) != nullptr;
}

void SetRegistryValue(const std::u16string& path, const std::u16string& name, DWORD type,
                      const std::vector<uint8_t>& data)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Key* key = Walk(&S().root, path, true, nullptr);
    // Replaces an existing value whole, including the spelling of its name.
    key->values[Detail::Folded(name)] = Value{name, type, data};
}

void SetRegistryString(const std::u16string& path, const std::u16string& name, const std::u16string& text)
{
    // Sizes are in bytes and include the terminator: "ab" takes 6.
    std::vector<uint8_t> data((text.size() + 1) * sizeof(char16_t));
    std::memcpy(data.data(), text.c_str(), data.size());
    SetRegistryValue(path, name, REG_SZ, data);
}

void SetRegistryDword(const std::u16string& path, const std::u16string& name, DWORD value)
{
    std::vector<uint8_t> data(sizeof value);
    std::memcpy(data.data(), &value, sizeof value);
    SetRegistryValue(path, name, REG_DWORD, data);
}

// Copies type and data out under the lock; the target is left untouched when the answer is false.
bool ReadRegistryValue(const std::u16string& path, const std::u16string& name, RegistryValue* value)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Key* key = Walk(&S().root, path, false, nullptr);
    if (key == nullptr)
        return false;
    auto it = key->values.find(Detail::Folded(name));
    if (it == key->values.end())
        return false;
    *value = RegistryValue{it->second.type, it->second.data};
    return true;
}

std::vector<KeyOpenRecord> KeyOpens()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().opens;
}

std::vector<std::u16string> FlushedKeys()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().flushes;
}

size_t OpenKeyCount()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().handles.size();
}

namespace Detail
{
void ResetRegistry()
{
    std::vector<std::string> faults;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (const auto& entry : S().handles)
            faults.push_back("registry key \"" + Narrow(entry.second.path) + "\" left open");
        // Tree and handle table are cleared under the same lock, because the handles point into
        // the tree being destroyed.
        S().root = Key{};
        S().handles.clear();
        S().lastHandle = kFirstKeyHandle;
        S().opens.clear();
        S().flushes.clear();
    }
    ReportAll(faults);
}
}  // namespace Detail

}  // namespace Ce
}  // namespace HcPlatform

using namespace HcPlatform::Ce;

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result)
{
    return Open(key, subKey, desired, options, false, result, nullptr);
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, REGSAM desired, SECURITY_ATTRIBUTES*,
                     PHKEY result, DWORD* disposition)
{
    return Open(key, subKey, desired, options, true, result, disposition);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    std::lock_guard<std::mutex> guard(S().lock);
    LONG error;
    const OpenKey* open = Opened(key, KEY_QUERY_VALUE, &error);
    if (open == nullptr)
        return error;
    // A null name means the unnamed value, stored under the empty name.
    auto it = open->key->values.find(HcPlatform::Ce::Detail::Folded(name != nullptr ? name : u""));
    if (it == open->key->values.end())
        return ERROR_FILE_NOT_FOUND;
    const Value& value = it->second;
    // Data without a size is refused, which is why the size can be read below whenever data is
    // given. Leaving data null is allowed and asks for type or size alone.
    if (data != nullptr && size == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (type != nullptr)
        *type = value.type;
    DWORD needed = static_cast<DWORD>(value.data.size());
    // Nothing is copied in part. A 4-byte buffer for a 6-byte value gets ERROR_MORE_DATA and a
    // size of 6, so the caller can retry; the type has already been written.
    if (data != nullptr && *size < needed)
    {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    // An empty value has no bytes to copy, and its vector may hold a null pointer.
    if (data != nullptr && needed != 0)
        std::memcpy(data, value.data.data(), needed);
    if (size != nullptr)
        *size = needed;
    return 0;
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    std::lock_guard<std::mutex> guard(S().lock);
    LONG error;
    const OpenKey* open = Opened(key, KEY_SET_VALUE, &error);
    if (open == nullptr)
        return error;
    if (data == nullptr && size != 0)
        return ERROR_INVALID_PARAMETER;
    std::u16string text = name != nullptr ? name : u"";
    // Looking up with [] creates the value, so the checks have to come first; otherwise a refused
    // call would leave an empty value behind.
    Value& value = open->key->values[HcPlatform::Ce::Detail::Folded(text)];
    value.name = text;
    value.type = type;
    // Null data with size 0 is accepted and stores an empty value.
    value.data.assign(data, data + size);
    return 0;
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD*, LPWSTR, DWORD*, FILETIME*)
{
    std::lock_guard<std::mutex> guard(S().lock);
    LONG error;
    const OpenKey* open = Opened(key, KEY_ENUMERATE_SUB_KEYS, &error);
    if (open == nullptr)
        return error;
    if (name == nullptr || nameLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (index >= open->key->keys.size())
        return ERROR_NO_MORE_ITEMS;
    // Indexes follow the order of the folded names, not of creation, so a key added during an
    // enumeration can shift those after it.
    auto it = open->key->keys.begin();
    std::advance(it, index);
    const std::u16string& found = it->second.name;
    // Lengths are in characters and count the terminator on the way in but not on the way out:
    // "Quorvel" needs room for 8 and returns 7. When the room is too small, the length is left as
    // it was.
    if (*nameLength < found.size() + 1)
        return ERROR_MORE_DATA;
    std::memcpy(name, found.c_str(), (found.size() + 1) * sizeof(char16_t));
    *nameLength = static_cast<DWORD>(found.size());
    return 0;
}

LONG RegFlushKey(HKEY key)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // Needs no particular access right, only an open key or the root.
    const OpenKey* open = Base(key);
    if (open == nullptr)
        return ERROR_INVALID_HANDLE;
    S().flushes.push_back(open->path);
    return 0;
}

LONG RegCloseKey(HKEY key)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // Removes the handle alone; the key and its values stay in the tree for later opens.
    if (S().handles.erase(key) == 0)
    {
        HcPlatform::ReportFault("RegCloseKey of a key that is not open");
        return ERROR_INVALID_HANDLE;
    }
    return 0;
}
