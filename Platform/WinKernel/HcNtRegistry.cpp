// The registry of the kernel stand-in: an in-memory hive of keys with typed values, names
// compared without case, and key handles that must be closed.
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "HcNtStandIn.h"
#include "HcPathParts.h"

namespace HcPlatform
{
namespace Kernel
{
namespace
{
// A value keeps its name as first written; lookups fold both sides, so one key holds at most one
// value per name regardless of case.
struct Value
{
    std::u16string name;
    ULONG type;
    std::vector<uint8_t> data;
};

// A key owns its subkeys through unique_ptr, so a Key pointer stays valid while siblings are
// added. Only the reset destroys keys.
struct Key
{
    std::u16string name;
    std::u16string path;
    std::map<std::u16string, std::unique_ptr<Key>> subkeys;  // by folded name, so in enumeration order
    std::vector<Value> values;                               // in order of creation
};

// The key is borrowed from the tree, so handles must be dropped whenever keys are destroyed. The
// access mask is stored exactly as requested and tested bit by bit on later use.
struct KeyHandle
{
    Key* key;
    ACCESS_MASK access;
};

// Registry handles lie apart from the dispatcher's.
constexpr uintptr_t kFirstKeyHandle = 0x40000000;
// Bounds the scan of a query table whose end entry is missing; entries past the 64th are ignored.
constexpr size_t kMostQueryEntries = 64;
const std::u16string kServicesPath = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\";

// One mutex guards the tree, the handles and the records alike. It is not recursive, so code that
// holds it must not call the public functions, which take it themselves.
struct State
{
    std::mutex lock;
    Key root;
    std::map<HANDLE, KeyHandle> handles;
    uintptr_t lastHandle = kFirstKeyHandle;
    std::vector<KeyOpenRecord> opens;
    std::vector<RegistryQueryRecord> queries;
    std::vector<RegistryWriteRecord> writes;
    std::vector<std::u16string> flushes;
};

// Caller holds the lock. Missing keys are created on the way when asked.
Key* Walk(Key* from, const std::vector<std::u16string>& parts, size_t count, bool create);

// Builds the two hive roots with Walk directly. CreateAbsolute would go through S(), whose static
// is still being initialised at this point.
State* NewState()
{
    State* state = new State();
    Walk(&state->root, {u"REGISTRY", u"MACHINE"}, 2, true);
    Walk(&state->root, {u"REGISTRY", u"USER"}, 2, true);
    return state;
}

State& S()
{
    static State* state = NewState();
    return *state;
}

std::u16string Fold(const std::u16string& text)
{
    std::u16string folded = text;
    for (char16_t& unit : folded)
        unit = Detail::UpcaseUnit(unit);
    return folded;
}

// A null text counts as empty, which makes a null value name address the value with the empty
// name.
std::u16string TextOf(PCWSTR text)
{
    return text != nullptr ? std::u16string(text) : std::u16string();
}

std::u16string TextOf(const UNICODE_STRING* text)
{
    if (text == nullptr || text->Buffer == nullptr)
        return std::u16string();
    // Length counts bytes and the buffer need not be terminated, so the size comes from Length
    // alone: 6 bytes give 3 units.
    return std::u16string(text->Buffer, text->Length / sizeof(WCHAR));
}


// Follows the first count parts down from a key, matching each by its folded name. Passing one
// less than the number of parts yields the parent. With a count of 0 the starting key itself is
// returned.
Key* Walk(Key* from, const std::vector<std::u16string>& parts, size_t count, bool create)
{
    Key* key = from;
    for (size_t i = 0; i < count && key != nullptr; ++i)
    {
        std::u16string folded = Fold(parts[i]);
        auto found = key->subkeys.find(folded);
        if (found != key->subkeys.end())
        {
            key = found->second.get();
            continue;
        }
        if (!create)
            return nullptr;
        std::unique_ptr<Key> child(new Key());
        // The name and path keep the spelling of the first creation, while the map uses the folded
        // form. Creating "Foo" and later "FOO" gives one key, named "Foo".
        child->name = parts[i];
        child->path = key->path + u"\\" + parts[i];
        key = (key->subkeys[folded] = std::move(child)).get();
    }
    return key;
}

// Only looks up; a path that is empty or does not begin with a backslash names no key. The caller
// holds the lock.
Key* FindAbsolute(const std::u16string& path)
{
    std::vector<std::u16string> parts = SplitBackslashPath(path);
    return path.empty() || path[0] != u'\\' ? nullptr : Walk(&S().root, parts, parts.size(), false);
}

// Creates every missing key on the way, hive roots included, which OpenOrCreate refuses to do. The
// caller holds the lock.
Key* CreateAbsolute(const std::u16string& path)
{
    std::vector<std::u16string> parts = SplitBackslashPath(path);
    return Walk(&S().root, parts, parts.size(), true);
}

// The pointer leads into the key's vector and is valid only until a value is added to that key.
Value* FindValue(Key* key, const std::u16string& name)
{
    std::u16string folded = Fold(name);
    for (Value& value : key->values)
        if (Fold(value.name) == folded)
            return &value;
    return nullptr;
}

// Overwriting keeps the value's place in the creation order and its original spelling; only type
// and data change.
void StoreValue(Key* key, const std::u16string& name, ULONG type, const std::vector<uint8_t>& data)
{
    Value* value = FindValue(key, name);
    if (value == nullptr)
    {
        key->values.push_back(Value{name, type, data});
        return;
    }
    value->type = type;
    value->data = data;
}

// Caller holds the lock.
KeyHandle* FindHandle(HANDLE handle)
{
    auto it = S().handles.find(handle);
    return it == S().handles.end() ? nullptr : &it->second;
}

HANDLE NewHandle(Key* key, ACCESS_MASK access)
{
    // Steps by 4 before use, so the first handle is 0x40000004. Numbers are not used again until
    // the reset, so a closed handle stays invalid instead of naming a newer key.
    HANDLE handle = reinterpret_cast<HANDLE>(S().lastHandle += 4);
    S().handles[handle] = KeyHandle{key, access};
    return handle;
}

// The key a relative-to code and path name; caller holds the lock.
NTSTATUS ResolveRelative(ULONG relativeTo, PCWSTR path, ACCESS_MASK needed, Key** key)
{
    *key = nullptr;
    // The optional bit does not affect where the key is looked for; the query routine acts on it
    // when the key is missing.
    switch (relativeTo & ~RTL_REGISTRY_OPTIONAL)
    {
    case RTL_REGISTRY_ABSOLUTE:
        *key = FindAbsolute(TextOf(path));
        break;
    case RTL_REGISTRY_SERVICES:
        *key = FindAbsolute(kServicesPath + TextOf(path));
        break;
    case RTL_REGISTRY_HANDLE:
    {
        // In this form the path argument carries the handle itself and must not be read as text.
        KeyHandle* handle = FindHandle(const_cast<PWSTR>(path));
        if (handle == nullptr)
            return STATUS_INVALID_HANDLE;
        // Every needed right must have been asked for when the handle was opened; having some of
        // them is not enough.
        if ((handle->access & needed) != needed)
            return STATUS_ACCESS_DENIED;
        *key = handle->key;
        break;
    }
    default:
        return STATUS_INVALID_PARAMETER;  // not served by the stand-in
    }
    return *key != nullptr ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// The name an object-attributes record gives; caller holds the lock.
NTSTATUS ResolveAttributes(POBJECT_ATTRIBUTES attributes, Key** base, std::vector<std::u16string>* parts,
                           std::u16string* path)
{
    if (attributes == nullptr || attributes->ObjectName == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::u16string name = TextOf(attributes->ObjectName);
    *parts = SplitBackslashPath(name);
    // With a root directory the name is relative to that key, and the recorded path is put
    // together from both. Without one, the name must be absolute.
    if (attributes->RootDirectory != nullptr)
    {
        KeyHandle* root = FindHandle(attributes->RootDirectory);
        if (root == nullptr)
            return STATUS_INVALID_HANDLE;
        *base = root->key;
        *path = root->key->path + u"\\" + name;
        return STATUS_SUCCESS;
    }
    if (name.empty() || name[0] != u'\\')
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *base = &S().root;
    *path = name;
    return STATUS_SUCCESS;
}

// Common body of open and create. Apart from a refusal for the IRQL, each call is recorded with
// its status, failures included. A failure leaves the caller's handle and disposition untouched.
NTSTATUS OpenOrCreate(PHANDLE keyHandle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, bool create,
                      PULONG disposition)
{
    if (Detail::RefuseAboveIrql(PASSIVE_LEVEL, create ? "ZwCreateKey" : "ZwOpenKey"))
        return STATUS_UNSUCCESSFUL;
    std::lock_guard<std::mutex> guard(S().lock);
    Key* base = nullptr;
    std::vector<std::u16string> parts;
    std::u16string path;
    // A null handle pointer is rejected before the attributes are looked at, so such a call is
    // recorded with an empty path.
    NTSTATUS status = keyHandle == nullptr ? STATUS_INVALID_PARAMETER
                                           : ResolveAttributes(attributes, &base, &parts, &path);
    Key* key = nullptr;
    if (status == STATUS_SUCCESS)
    {
        // Looks for the key first, so that creating an existing one opens it and reports it as
        // such.
        key = Walk(base, parts, parts.size(), false);
        // Only the last component is created, and never one of the hive roots.
        bool creatable = create && !parts.empty() && (base != &S().root || parts.size() > 2);
        // The parent must already exist: creating \REGISTRY\MACHINE\A\B fails when A is missing,
        // and A is not created either. Under the root at least three parts are needed; relative to
        // an opened key one is enough.
        if (key == nullptr && creatable && Walk(base, parts, parts.size() - 1, false) != nullptr)
        {
            key = Walk(base, parts, parts.size(), true);
            if (disposition != nullptr)
                *disposition = REG_CREATED_NEW_KEY;
        }
        else if (key != nullptr && disposition != nullptr)
        {
            *disposition = REG_OPENED_EXISTING_KEY;
        }
        status = key != nullptr ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (key != nullptr)
        *keyHandle = NewHandle(key, access);
    S().opens.push_back(KeyOpenRecord{path, access, attributes != nullptr ? attributes->Attributes : 0, create,
                                      status});
    return status;
}

// A value the query hands over, copied out of the hive so that routines may use the registry.
struct Delivery
{
    std::u16string name;
    ULONG type;
    std::vector<uint8_t> data;
};

// Stores a value straight into the caller's variable. The value's type and size, not the table
// entry, decide how the target is read: as a counted string, as up to 4 raw bytes, or as a buffer
// that begins with its negated size.
NTSTATUS WriteDirect(PVOID target, const Delivery& delivery)
{
    if (target == nullptr)
        return STATUS_INVALID_PARAMETER;
    size_t length = delivery.data.size();
    if (delivery.type == REG_SZ || delivery.type == REG_EXPAND_SZ || delivery.type == REG_MULTI_SZ)
    {
        UNICODE_STRING* text = static_cast<UNICODE_STRING*>(target);
        if (text->Buffer == nullptr)
            return STATUS_INVALID_PARAMETER;  // allocation is not served by the stand-in
        // The whole data must fit, terminator included, although Length leaves the terminator out.
        // The text "ab" with its terminator is 6 bytes: it needs a MaximumLength of 6 and sets
        // Length to 4.
        if (length > text->MaximumLength)
            return STATUS_BUFFER_TOO_SMALL;
        if (length != 0)
            std::memcpy(text->Buffer, delivery.data.data(), length);
        bool terminated = length >= 2 && delivery.data[length - 1] == 0 && delivery.data[length - 2] == 0;
        text->Length = static_cast<USHORT>(terminated ? length - 2 : length);
        return STATUS_SUCCESS;
    }
    // Small values are copied without asking the target for its size, so the caller must provide
    // room for up to 4 bytes.
    if (length <= sizeof(ULONG))
    {
        if (length != 0)
            std::memcpy(target, delivery.data.data(), length);
        return STATUS_SUCCESS;
    }
    LONG size;
    // For longer data the target's first LONG holds its capacity as a negative number: -16 accepts
    // up to 16 bytes. The data then overwrites that number, so the caller must set it again before
    // the next query.
    std::memcpy(&size, target, sizeof size);
    if (size >= 0)
        return STATUS_INVALID_PARAMETER;  // the counted form is not served by the stand-in
    // Widened before the negation, since the smallest LONG has no positive counterpart in 32 bits.
    if (length > static_cast<size_t>(-static_cast<int64_t>(size)))
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(target, delivery.data.data(), length);
    return STATUS_SUCCESS;
}

// Hands one value either to the caller's variable or to the query routine, whose status is passed
// on unchanged.
NTSTATUS Deliver(const RTL_QUERY_REGISTRY_TABLE& entry, const Delivery& delivery, PVOID context)
{
    if ((entry.Flags & RTL_QUERY_REGISTRY_DIRECT) != 0)
        return WriteDirect(entry.EntryContext, delivery);
    // The routine takes non-const pointers, so it gets copies of its own that live only for the
    // call; it must copy whatever it wants to keep.
    std::u16string name = delivery.name;
    std::vector<uint8_t> data = delivery.data;
    return entry.QueryRoutine(&name[0], delivery.type, data.empty() ? nullptr : data.data(),
                              static_cast<ULONG>(data.size()), context, entry.EntryContext);
}

bool DefaultOf(const RTL_QUERY_REGISTRY_TABLE& entry, Delivery* delivery)
{
    // REG_NONE as the default type means that the entry has no default, and the delivery is left
    // as it was.
    if (entry.DefaultType == REG_NONE)
        return false;
    delivery->type = entry.DefaultType;
    size_t length = entry.DefaultLength;
    bool text = entry.DefaultType == REG_SZ || entry.DefaultType == REG_EXPAND_SZ;
    // A string default may leave its length at 0 and is then measured up to its terminator: "ab"
    // gives (2 + 1) * 2 = 6 bytes. Other types, REG_MULTI_SZ among them, need an explicit length.
    if (length == 0 && text && entry.DefaultData != nullptr)
        length = (TextOf(static_cast<PCWSTR>(entry.DefaultData)).size() + 1) * sizeof(WCHAR);
    const uint8_t* bytes = static_cast<const uint8_t*>(entry.DefaultData);
    delivery->data.assign(bytes, bytes + (bytes != nullptr ? length : 0));
    return true;
}

// Serves one table entry from the copied values. It must run without the lock, because the query
// routine may call back into the registry.
NTSTATUS RunEntry(const RTL_QUERY_REGISTRY_TABLE& entry, const std::vector<Value>& values, PVOID context)
{
    if ((entry.Flags & ~(RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_NOEXPAND | RTL_QUERY_REGISTRY_DIRECT)) != 0)
        return STATUS_INVALID_PARAMETER;  // not served by the stand-in
    bool direct = (entry.Flags & RTL_QUERY_REGISTRY_DIRECT) != 0;
    // An entry with a routine but no name asks for all values, in order of creation. The first
    // failing status ends the enumeration and becomes the result.
    if (entry.Name == nullptr)
    {
        if (direct || entry.QueryRoutine == nullptr)
            return STATUS_INVALID_PARAMETER;
        if (values.empty() && (entry.Flags & RTL_QUERY_REGISTRY_REQUIRED) != 0)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        for (const Value& value : values)
        {
            NTSTATUS status = Deliver(entry, Delivery{value.name, value.type, value.data}, context);
            if (!NT_SUCCESS(status))
                return status;
        }
        return STATUS_SUCCESS;
    }
    if (!direct && entry.QueryRoutine == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The routine sees the name as the table spells it, not as the hive does.
    Delivery delivery{TextOf(entry.Name), REG_NONE, {}};
    std::u16string folded = Fold(delivery.name);
    const Value* found = nullptr;
    for (const Value& value : values)
        if (Fold(value.name) == folded)
            found = &value;
    if (found != nullptr)
    {
        delivery.type = found->type;
        delivery.data = found->data;
    }
    else if ((entry.Flags & RTL_QUERY_REGISTRY_REQUIRED) != 0)
    {
        // A required value fails the query even when the entry also carries a default.
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    else if (!DefaultOf(entry, &delivery))
    {
        // An optional value that is missing and has no default is skipped: the routine is not
        // called and a direct target keeps its contents.
        return STATUS_SUCCESS;
    }
    return Deliver(entry, delivery, context);
}

// Both fields must be null. A direct entry has a name but often no routine, so testing the routine
// alone would cut the table short.
bool IsEnd(const RTL_QUERY_REGISTRY_TABLE& entry) { return entry.QueryRoutine == nullptr && entry.Name == nullptr; }

RegistryQueryEntry RecordOf(const RTL_QUERY_REGISTRY_TABLE& entry)
{
    return RegistryQueryEntry{entry.QueryRoutine != nullptr, entry.Flags,          TextOf(entry.Name),
                              entry.Name != nullptr,         entry.EntryContext,   entry.DefaultType,
                              entry.DefaultData != nullptr,  entry.DefaultLength};
}

// For fault texts only: each unit beyond ASCII becomes a question mark, so a surrogate pair gives
// two.
std::string Narrow(const std::u16string& text)
{
    std::string narrow;
    for (char16_t unit : text)
        narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
    return narrow;
}

// Tells whether the path argument is really a handle, in which case it must not be converted to
// text for the records.
bool ByHandle(ULONG relativeTo) { return (relativeTo & ~RTL_REGISTRY_OPTIONAL) == RTL_REGISTRY_HANDLE; }
}  // namespace

void CreateRegistryKey(const std::u16string& path)
{
    std::lock_guard<std::mutex> guard(S().lock);
    CreateAbsolute(path);
}

bool RegistryKeyExists(const std::u16string& path)
{
    return Detail::UnderLock(S(), [&] { return FindAbsolute(path) != nullptr; });
}

void SetRegistryValue(const std::u16string& path, const std::u16string& name, ULONG type,
                      const std::vector<uint8_t>& data)
{
    std::lock_guard<std::mutex> guard(S().lock);
    StoreValue(CreateAbsolute(path), name, type, data);
}

void SetRegistryString(const std::u16string& path, const std::u16string& name, const std::u16string& text)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
    // The stored data includes the terminator, as REG_SZ data usually does: "ab" is stored as 6
    // bytes.
    SetRegistryValue(path, name, REG_SZ, std::vector<uint8_t>(bytes, bytes + (text.size() + 1) * sizeof(WCHAR)));
}

void SetRegistryDword(const std::u16string& path, const std::u16string& name, ULONG value)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
    SetRegistryValue(path, name, REG_DWORD, std::vector<uint8_t>(bytes, bytes + sizeof value));
}

// The output is written only when the value exists; a missing key and a missing value both answer
// false.
bool ReadRegistryValue(const std::u16string& path, const std::u16string& name, RegistryValue* value)
{
    std::lock_guard<std::mutex> guard(S().lock);
    Key* key = FindAbsolute(path);
    Value* found = key != nullptr ? FindValue(key, name) : nullptr;
    if (found != nullptr)
        *value = RegistryValue{found->type, found->data};
    return found != nullptr;
}

std::vector<KeyOpenRecord> KeyOpens() { return Detail::UnderLock(S(), [&] { return S().opens; }); }

std::vector<RegistryQueryRecord> RegistryQueries() { return Detail::UnderLock(S(), [&] { return S().queries; }); }

std::vector<RegistryWriteRecord> RegistryWrites() { return Detail::UnderLock(S(), [&] { return S().writes; }); }

std::vector<std::u16string> FlushedKeys() { return Detail::UnderLock(S(), [&] { return S().flushes; }); }

size_t OpenKeyHandleCount() { return Detail::UnderLock(S(), [&] { return S().handles.size(); }); }

namespace Detail
{
bool CloseKeyHandle(HANDLE handle)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // False means the handle is not an open key handle, which lets a caller try other handle
    // kinds. Closing the same handle twice gives false the second time.
    return S().handles.erase(handle) != 0;
}

void ResetRegistry()
{
    std::vector<std::string> faults;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        // The fault texts are built before the tree is cleared, because the handles point to keys
        // that the clearing destroys.
        for (const auto& entry : S().handles)
            faults.push_back("handle of key \"" + Narrow(entry.second.key->path) + "\" left open");
        S().handles.clear();
        S().lastHandle = kFirstKeyHandle;
        S().root.subkeys.clear();
        S().root.values.clear();
        // The hive roots went with the subkeys and have to be put back, since OpenOrCreate cannot
        // create them.
        CreateAbsolute(u"\\REGISTRY\\MACHINE");
        CreateAbsolute(u"\\REGISTRY\\USER");
        S().opens.clear();
        S().queries.clear();
        S().writes.clear();
        S().flushes.clear();
    }
    ReportAll(faults);
}
}  // namespace Detail

}  // namespace Kernel
}  // namespace HcPlatform

using namespace HcPlatform::Kernel;

// Works in stages: copy the table, copy the key's values under the lock, run the entries without
// it, then lock again to record the result. A query made from within a routine is therefore
// recorded before the outer one.
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE queryTable, PVOID context,
                                PVOID)
{
    if (Detail::RefuseAboveIrql(PASSIVE_LEVEL, "RtlQueryRegistryValues"))
        return STATUS_UNSUCCESSFUL;
    RegistryQueryRecord record{relativeTo, ByHandle(relativeTo) ? u"" : TextOf(path), {}, context, STATUS_SUCCESS};
    std::vector<RTL_QUERY_REGISTRY_TABLE> entries;
    for (size_t i = 0; queryTable != nullptr && i < kMostQueryEntries && !IsEnd(queryTable[i]); ++i)
    {
        entries.push_back(queryTable[i]);
        record.entries.push_back(RecordOf(queryTable[i]));
    }
    std::vector<Value> values;
    NTSTATUS status;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        Key* key = nullptr;
        status = queryTable == nullptr ? STATUS_INVALID_PARAMETER
                                       : ResolveRelative(relativeTo, path, KEY_QUERY_VALUE, &key);
        if (key != nullptr)
        {
            // The entries work on this copy, so a routine that writes to the same key does not
            // change what later entries of this query see.
            values = key->values;
            if (ByHandle(relativeTo))
                record.path = key->path;
        }
        else if (status == STATUS_OBJECT_NAME_NOT_FOUND && (relativeTo & RTL_REGISTRY_OPTIONAL) != 0)
        {
            // With the optional bit a missing key is a success in which no entry runs: required
            // values are not enforced and defaults are not delivered.
            status = STATUS_SUCCESS;
            entries.clear();
        }
    }
    // Stops at the first failing entry; what earlier entries delivered stays delivered.
    for (size_t i = 0; i < entries.size() && NT_SUCCESS(status); ++i)
        status = RunEntry(entries[i], values, context);
    record.status = status;
    std::lock_guard<std::mutex> guard(S().lock);
    S().queries.push_back(record);
    return status;
}

NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType, PVOID valueData,
                               ULONG valueLength)
{
    if (Detail::RefuseAboveIrql(PASSIVE_LEVEL, "RtlWriteRegistryValue"))
        return STATUS_UNSUCCESSFUL;
    std::lock_guard<std::mutex> guard(S().lock);
    Key* key = nullptr;
    // The key must already exist; a write creates the value but not the key. A handle needs
    // KEY_SET_VALUE.
    NTSTATUS status = ResolveRelative(relativeTo & ~RTL_REGISTRY_OPTIONAL, path, KEY_SET_VALUE, &key);
    if (status == STATUS_SUCCESS && valueData == nullptr && valueLength != 0)
        status = STATUS_INVALID_PARAMETER;
    const uint8_t* bytes = static_cast<const uint8_t*>(valueData);
    // Null data yields an empty vector, so the range is never formed from a null pointer and a
    // nonzero length.
    std::vector<uint8_t> data(bytes, bytes + (bytes != nullptr ? valueLength : 0));
    if (status == STATUS_SUCCESS)
        StoreValue(key, TextOf(valueName), valueType, data);
    std::u16string where = key != nullptr ? key->path : (ByHandle(relativeTo) ? u"" : TextOf(path));
    // Failed writes are recorded too, with their status. The path is the key's own spelling when
    // it was found, otherwise the caller's text, or empty for a bad handle.
    S().writes.push_back(RegistryWriteRecord{relativeTo, where, TextOf(valueName), valueType, data, status});
    return status;
}

NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes)
{
    return OpenOrCreate(keyHandle, desiredAccess, objectAttributes, false, nullptr);
}

NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes, ULONG,
                     PUNICODE_STRING, ULONG, PULONG disposition)
{
    return OpenOrCreate(keyHandle, desiredAccess, objectAttributes, true, disposition);
}

NTSTATUS ZwEnumerateKey(HANDLE keyHandle, ULONG index, KEY_INFORMATION_CLASS informationClass,
                        PVOID keyInformation, ULONG length, PULONG resultLength)
{
    if (Detail::RefuseAboveIrql(PASSIVE_LEVEL, "ZwEnumerateKey"))
        return STATUS_UNSUCCESSFUL;
    std::lock_guard<std::mutex> guard(S().lock);
    KeyHandle* handle = FindHandle(keyHandle);
    if (handle == nullptr)
        return STATUS_INVALID_HANDLE;
    if ((handle->access & KEY_ENUMERATE_SUB_KEYS) == 0)
        return STATUS_ACCESS_DENIED;
    if (informationClass != KeyBasicInformation || resultLength == nullptr ||
        (keyInformation == nullptr && length != 0))
        return STATUS_INVALID_PARAMETER;
    // Subkeys are numbered from 0 in the order of their folded names. Adding a key during an
    // enumeration can shift later indexes, so a caller may see one twice.
    if (index >= handle->key->subkeys.size())
        return STATUS_NO_MORE_ENTRIES;
    auto it = handle->key->subkeys.begin();
    std::advance(it, index);
    const std::u16string& name = it->second->name;
    ULONG nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    *resultLength = KEY_BASIC_INFORMATION_HEADER + nameBytes;
    // The full size was stored just before, so a caller can pass a length of 0 first, learn the
    // size and call again with a large enough buffer.
    if (length < KEY_BASIC_INFORMATION_HEADER)
        return STATUS_BUFFER_TOO_SMALL;
    uint8_t* out = static_cast<uint8_t*>(keyInformation);
    std::memset(out, 0, KEY_BASIC_INFORMATION_HEADER);
    // NameLength gives the full name in bytes even when only part of it fits below. The name is
    // not terminated.
    std::memcpy(out + offsetof(KEY_BASIC_INFORMATION, NameLength), &nameBytes, sizeof nameBytes);
    // Rounded down to an even number so that no UTF-16 unit is split. With 5 bytes after the
    // header the room is 4: of "Alpha", 10 bytes long, "Al" is copied and the status is
    // STATUS_BUFFER_OVERFLOW.
    ULONG room = (length - KEY_BASIC_INFORMATION_HEADER) & ~1u;
    ULONG copied = nameBytes < room ? nameBytes : room;
    std::memcpy(out + KEY_BASIC_INFORMATION_HEADER, name.data(), copied);
    return copied == nameBytes ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS ZwFlushKey(HANDLE keyHandle)
{
    if (Detail::RefuseAboveIrql(PASSIVE_LEVEL, "ZwFlushKey"))
        return STATUS_UNSUCCESSFUL;
    std::lock_guard<std::mutex> guard(S().lock);
    KeyHandle* handle = FindHandle(keyHandle);
    if (handle == nullptr)
        return STATUS_INVALID_HANDLE;
    // The hive lives in memory, so flushing only records the key's path. Any open handle will do;
    // no access right is checked.
    S().flushes.push_back(handle->key->path);
    return STATUS_SUCCESS;
}
