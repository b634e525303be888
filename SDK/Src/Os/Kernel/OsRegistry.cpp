/*
 * Reads, writes, creates and enumerates registry keys, and finds the install directories stored
 * there. Callers with narrow text go through OsRegReadValue, whose query hands the value to
 * OsRegQueryCallback, and get text back as UTF-8; callers with wide strings let COsRegQueryTable
 * have the value copied straight into their target. Writes that open the key themselves also flush
 * it, while the functions taking relativeTo leave that to the system. The wide directory lookups
 * first read the current version, then try value names in order of preference below that version's
 * key.
 */
#include "OsRegistry.h"

#include <cstdio>
#include <cstring>

#include "FtrArray.h"
#include "HcException.h"
#include "HcOs.h"
#include "OsMem.h"

namespace
{
constexpr uint32_t kDirectoryReadSize = 260;
constexpr USHORT kDirectStringSize = 520;
// Header of the basic key information, and room behind the longest name the caller takes.
constexpr uint64_t kEnumBlockExtra = 24;

// An open key, closed when the scope ends.
class COpenKey
{
public:
    COpenKey(PUNICODE_STRING path, ACCESS_MASK access, bool create)
    {
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        ULONG disposition = 0;
        NTSTATUS status = create ? ZwCreateKey(&m_handle, access, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               &disposition)
                                 : ZwOpenKey(&m_handle, access, &attributes);
        m_open = NT_SUCCESS(status);
    }
    ~COpenKey()
    {
        if (m_open)
            ZwClose(m_handle);
    }
    COpenKey(const COpenKey&) = delete;
    COpenKey& operator=(const COpenKey&) = delete;

    bool IsOpen() const { return m_open; }
    HANDLE Handle() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
    bool m_open = false;
};

// Writes relative to the open key, then flushes it.
bool WriteToKey(PUNICODE_STRING key, PCWSTR name, ULONG type, const void* data, ULONG size)
{
    COpenKey open(key, KEY_ALL_ACCESS, false);
    if (!open.IsOpen())
        return false;
    // With RTL_REGISTRY_HANDLE the path argument carries the open key's handle, hence the cast.
    // The flush result is ignored: the answer tells only whether the value was written.
    NTSTATUS status = RtlWriteRegistryValue(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(open.Handle()), name, type,
                                            const_cast<void*>(data), size);
    ZwFlushKey(open.Handle());
    return NT_SUCCESS(status);
}

// A directory text read as UTF-8; a text cut for want of room has no terminator, so it is
// measured within its buffer.
struct CDirectoryText
{
    char text[kDirectoryReadSize];
    uint32_t length = kDirectoryReadSize;

    bool Read(const char* key, const char* name)
    {
        length = kDirectoryReadSize;
        return OsRegReadString(key, name, text, &length);
    }
    int Measured() const { return static_cast<int>(strnlen(text, sizeof text)); }
};

struct CWidePair
{
    const char16_t* valueName;
    const char16_t* suffix;
};

const CWidePair kAutoLoadPairsW[] = {
    {u"DriverAutoLoadDir", u""}, {u"DriverDir", u"AutoLoad\\"}, {u"InstallDir", u"Driver\\AutoLoad\\"}};
const CWidePair kBootPairsW[] = {{u"BootDir", u""}, {u"InstallDir", u"Boot\\"}};
const CWidePair kTargetPairsW[] = {{u"TargetDir", u""}, {u"InstallDir", u"Target\\"}};

// Appends to path and leaves it unchanged when the answer is false, so the caller passes an empty
// string to get the bare directory.
template <size_t N>
bool QueryInstallPathW(const CWidePair (&pairs)[N], COsUnicodeString& path)
{
    COsRegQueryTable table;
    COsUnicodeString version(kDirectStringSize);
    if (!table.QueryDirect(OS_PLATFORM_KEY_W, u"CurrentVersion", version.Get(), REG_NONE, nullptr, 0))
        return false;
    COsUnicodeString platform(OS_PLATFORM_KEY_W);
    // Platform key, separator, version and terminator: at most 110 + 2 + 520 + 2 bytes.
    COsUnicodeString key(static_cast<USHORT>(platform.Length() + version.Length() + 2 * sizeof(WCHAR)));
    key.Append(platform);
    key.Append(u"\\");
    key.Append(version);
    if (!NT_SUCCESS(key.Status()))
        return false;
    for (const CWidePair& pair : pairs)
    {
        COsUnicodeString value(kDirectStringSize);
        if (table.QueryDirect(key.Buffer(), pair.valueName, value.Get(), REG_NONE, nullptr, 0))
        {
            path.Append(value);
            path.Append(pair.suffix);
            return true;
        }
    }
    return false;
}
}  // namespace

// The query's capacity goes in as the buffer size and comes out as the bytes stored. A failure
// status ends RtlQueryRegistryValues, which passes it on to OsRegReadValue.
NTSTATUS OsRegQueryCallback(PWSTR, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                            PVOID entryContext)
{
    if (context == nullptr || entryContext == nullptr)
        return STATUS_INVALID_PARAMETER;
    OsRegQueryContext* query = static_cast<OsRegQueryContext*>(context);
    if (valueType != query->expectedType)
        return STATUS_OBJECT_TYPE_MISMATCH;
    if (valueLength == 0 || valueData == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // For text this compares UTF-16 bytes although UTF-8 is stored: "abc" with its terminator
    // needs a capacity of 8 and then uses 4.
    if (query->capacity < valueLength)
        return STATUS_INVALID_BUFFER_SIZE;
    switch (valueType)
    {
    case REG_SZ:
    {
        ULONG written = 0;
        // Some UTF-16 units take 3 bytes in UTF-8 instead of 2, so text that passed the check
        // above can still be cut: 130 such units are 260 bytes in and would be 390 out.
        RtlUnicodeToUTF8N(static_cast<PCHAR>(entryContext), query->capacity, &written,
                          static_cast<PCWCH>(valueData), valueLength);
        query->capacity = written;
        return STATUS_SUCCESS;
    }
    case REG_BINARY:
        std::memcpy(entryContext, valueData, valueLength);
        query->capacity = valueLength;
        return STATUS_SUCCESS;
    case REG_DWORD:
    case REG_QWORD:
        // Numbers need an exact fit, so a buffer that is too large is refused as well: 8 bytes
        // offered for a 4-byte REG_DWORD fail.
        if (valueLength != query->capacity)
            return STATUS_INVALID_BUFFER_SIZE;
        std::memcpy(entryContext, valueData, valueLength);
        return STATUS_SUCCESS;
    default:
        return STATUS_NOT_SUPPORTED;
    }
}

bool OsRegReadValue(const char* key, const char* name, uint32_t type, void* buffer, uint32_t* length)
{
    if (key == nullptr || name == nullptr || buffer == nullptr || length == nullptr)
        return false;
    COsRegQueryTable table;
    if (table.Entries() == nullptr)
        return false;
    COsWideText wideKey(key);
    COsWideText wideName(name);
    if (!wideKey.IsValid() || !wideName.IsValid())
        return false;
    RTL_QUERY_REGISTRY_TABLE& entry = table.Entries()[0];
    entry.QueryRoutine = OsRegQueryCallback;
    // Without this flag a missing value would count as success, and the caller would take the
    // untouched buffer for data.
    entry.Flags = RTL_QUERY_REGISTRY_REQUIRED;
    entry.Name = wideName.Text();
    entry.EntryContext = buffer;
    entry.DefaultType = type;
    OsRegQueryContext context{type, *length};
    if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, wideKey.Text(), table.Entries(), &context, nullptr)))
        return false;
    *length = context.capacity;
    return true;
}

bool OsRegReadDwordDefault(const char* key, const char* name, uint32_t* value, uint32_t defaultValue)
{
    if (value == nullptr)
        return false;
    bool read = OsRegReadDword(key, name, value);
    if (!read)
        *value = defaultValue;
    return read;
}

bool OsRegWriteValue(const char* key, const char* name, uint32_t type, const void* data, uint32_t size)
{
    if (key == nullptr || name == nullptr)
        return false;
    COsWideText wideKey(key);
    COsWideText wideName(name);
    if (!wideKey.IsValid() || !wideName.IsValid())
        return false;
    UNICODE_STRING keyPath;
    // keyPath points into wideKey's text rather than copying it, so wideKey must live until the
    // write is done.
    RtlInitUnicodeString(&keyPath, wideKey.Text());
    return WriteToKey(&keyPath, wideName.Text(), type, data, size);
}

bool OsRegEnsureKey(const COsUnicodeString& key)
{
    // The key outlives the temporary, which only closes its handle. ZwCreateKey makes just the
    // last part of the path, so the parent must exist; a key that is there already is simply
    // opened.
    return COpenKey(const_cast<PUNICODE_STRING>(key.Get()), KEY_ALL_ACCESS, true).IsOpen();
}

bool OsRegKeyExists(const COsUnicodeString& key)
{
    return COpenKey(const_cast<PUNICODE_STRING>(key.Get()), KEY_READ, false).IsOpen();
}

bool OsRegEnumSubKey(const COsUnicodeString& key, uint32_t index, WCHAR* buffer, uint32_t capacity)
{
    if (buffer == nullptr)
        return false;
    uint64_t blockSize = capacity + kEnumBlockExtra;
    // The last unit of the block stays zero, so the name always ends inside it.
    uint64_t queryLength = blockSize - sizeof(WCHAR);
    // ZwEnumerateKey takes a 32-bit length, and the cast below would cut a larger one. A capacity
    // of 0xFFFFFFFF gives 0x100000017 - 2 and is refused.
    if (queryLength > 0xFFFFFFFFu)
        return false;
    COpenKey open(const_cast<PUNICODE_STRING>(key.Get()), KEY_READ, false);
    if (!open.IsOpen())
        return false;
    uint8_t* block = static_cast<uint8_t*>(HcMemAllocate(blockSize, nullptr, 0));
    if (block == nullptr)
        return false;
    std::memset(block, 0, static_cast<size_t>(blockSize));
    ULONG resultLength = 0;
    // An index past the last subkey fails too, so a caller can count up from 0 until the answer is
    // false.
    NTSTATUS status = ZwEnumerateKey(open.Handle(), index, KeyBasicInformation, block,
                                     static_cast<ULONG>(queryLength), &resultLength);
    if (NT_SUCCESS(status))
    {
        // The system returns the name without a terminator; the zeroed block supplies it and ends
        // this loop.
        const uint8_t* name = block + KEY_BASIC_INFORMATION_HEADER;
        size_t units = 0;
        WCHAR unit;
        do
        {
            std::memcpy(&unit, name + units * sizeof(WCHAR), sizeof unit);
            buffer[units++] = unit;
        } while (unit != 0);
    }
    HcMemFree(block);
    return NT_SUCCESS(status);
}

bool OsRegWriteDwordAndFlush(uint32_t value, const COsUnicodeString& key, const COsUnicodeString& name)
{
    return WriteToKey(const_cast<PUNICODE_STRING>(key.Get()), name.Buffer(), REG_DWORD, &value, sizeof value);
}

bool OsRegWriteBinaryW(ULONG relativeTo, const void* data, uint32_t size, const COsUnicodeString& key,
                       const COsUnicodeString& name)
{
    return NT_SUCCESS(
        RtlWriteRegistryValue(relativeTo, key.Buffer(), name.Buffer(), REG_BINARY, const_cast<void*>(data), size));
}

bool OsRegWriteDwordW(ULONG relativeTo, uint32_t value, const COsUnicodeString& key, const COsUnicodeString& name)
{
    return NT_SUCCESS(RtlWriteRegistryValue(relativeTo, key.Buffer(), name.Buffer(), REG_DWORD, &value, sizeof value));
}

bool OsRegWriteStringW(ULONG relativeTo, const COsUnicodeString& value, const COsUnicodeString& key,
                       const COsUnicodeString& name)
{
    // Length leaves out the terminator, but a REG_SZ value is stored with it: "abc" is written as
    // 6 + 2 = 8 bytes. The buffer must therefore hold a zero behind the text.
    return NT_SUCCESS(RtlWriteRegistryValue(relativeTo, key.Buffer(), name.Buffer(), REG_SZ, value.Buffer(),
                                            value.Length() + sizeof(WCHAR)));
}

COsRegQueryTable::COsRegQueryTable(uint32_t entries) : m_entries(nullptr), m_status(STATUS_INSUFFICIENT_RESOURCES)
{
    // RtlQueryRegistryValues stops at an all-zero entry, so one more than asked is allocated and
    // cleared. A constructor cannot return a failure; the queries test m_entries instead. Paged
    // pool limits this class to callers below dispatch level.
    uint64_t bytes = (static_cast<uint64_t>(entries) + 1) * sizeof(RTL_QUERY_REGISTRY_TABLE);
    m_entries = static_cast<PRTL_QUERY_REGISTRY_TABLE>(ExAllocatePoolWithTag(PagedPool, bytes, OS_POOL_TAG));
    if (m_entries == nullptr)
        return;
    std::memset(static_cast<void*>(m_entries), 0, static_cast<size_t>(bytes));
    m_status = STATUS_SUCCESS;
}

COsRegQueryTable::~COsRegQueryTable()
{
    if (m_entries != nullptr)
        ExFreePoolWithTag(m_entries, OS_POOL_TAG);
}

bool COsRegQueryTable::QueryDirect(PCWSTR key, PCWSTR name, PVOID target, ULONG defaultType, PVOID defaultData,
                                   ULONG defaultLength)
{
    if (m_entries == nullptr)
        return false;
    RTL_QUERY_REGISTRY_TABLE& entry = m_entries[0];
    // The table is reused between calls, as QueryInstallPathW does, so settings of an earlier
    // query are wiped first.
    entry = RTL_QUERY_REGISTRY_TABLE{};
    entry.Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
    entry.Name = const_cast<PWSTR>(name);
    // With the direct flag the system writes into target itself; for a text value it must be an
    // initialised UNICODE_STRING.
    entry.EntryContext = target;
    if (defaultLength != 0)
    {
        entry.DefaultType = defaultType;
        entry.DefaultData = defaultData;
        entry.DefaultLength = defaultLength;
    }
    m_status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, key, m_entries, nullptr, nullptr);
    return m_status == STATUS_SUCCESS;
}

bool COsRegQueryTable::QueryWithRoutine(PRTL_QUERY_REGISTRY_ROUTINE routine, ULONG relativeTo, PCWSTR path,
                                        PVOID context, PVOID environment)
{
    if (m_entries == nullptr)
        return false;
    RTL_QUERY_REGISTRY_TABLE& entry = m_entries[0];
    entry = RTL_QUERY_REGISTRY_TABLE{};
    // No value name is set, so the routine is called for each value of the key. With the optional
    // flag a missing key counts as success, and the routine is then not called.
    entry.QueryRoutine = routine;
    m_status = RtlQueryRegistryValues(relativeTo | RTL_REGISTRY_OPTIONAL, path, m_entries, context, environment);
    return NT_SUCCESS(m_status);
}

const char* OsInstallPlatformKey() { return OS_PLATFORM_KEY; }

int OsReadInstallValue(const char* key, const char* name, char* text)
{
    CDirectoryText value;
    if (!value.Read(key, name))
        return -1;
    // Text that filled its buffer has no terminator, so the length can reach 260 and the caller's
    // text needs room for 261 bytes. It is written only after the read succeeded.
    int length = value.Measured();
    std::memcpy(text, value.text, static_cast<size_t>(length));
    text[length] = 0;
    return length;
}

bool OsGetDriverAutoLoadDirW(COsUnicodeString& path) { return QueryInstallPathW(kAutoLoadPairsW, path); }

bool OsGetBootDirW(COsUnicodeString& path) { return QueryInstallPathW(kBootPairsW, path); }

bool OsGetTargetDirW(COsUnicodeString& path) { return QueryInstallPathW(kTargetPairsW, path); }
