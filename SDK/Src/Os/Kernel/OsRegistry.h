// Registry access for the portable code, with key paths and value names as UTF-8 texts, and the
// platform's install directories. Everything here runs at passive level only.
#pragma once

#include <cstddef>
#include <cstdint>

#include <ntddk.h>
#include "OsInstallPath.h"
#include "OsRegistryForms.h"
#include "OsUnicodeString.h"

// The platform key; its string value "CurrentVersion" names the subkey with the directories.
constexpr const char* OS_PLATFORM_KEY = "\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Quorvel\\Halcyra3";
constexpr const char16_t* OS_PLATFORM_KEY_W = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Quorvel\\Halcyra3";

// Query context of OsRegReadValue: the type asked for, and the caller's capacity in bytes, which
// the callback replaces by the length it delivered.
struct OsRegQueryContext
{
    uint32_t expectedType;
    uint32_t capacity;
};

// Delivers one value into the buffer given as entry context. Strings arrive as UTF-8, bounded by
// the capacity; yet the capacity must hold the stored UTF-16 bytes, so a text whose UTF-8 is
// longer than that is cut without a terminator. DWORD and QWORD values need a capacity of
// exactly their size.
NTSTATUS OsRegQueryCallback(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID context,
                            PVOID entryContext);

// Types: REG_SZ (delivered as UTF-8), REG_BINARY, REG_DWORD, REG_QWORD. `length` is the capacity
// on entry and, on success only, the length delivered (a text's terminator included).
// The typed forms are in OsRegistryForms.h.
bool OsRegReadValue(const char* key, const char* name, uint32_t type, void* buffer, uint32_t* length);
// When the read fails the value becomes the default; answers the read's result.
bool OsRegReadDwordDefault(const char* key, const char* name, uint32_t* value, uint32_t defaultValue);

// Writes into an existing key and flushes it; a missing key is not created.
bool OsRegWriteValue(const char* key, const char* name, uint32_t type, const void* data, uint32_t size);

bool OsRegEnsureKey(const COsUnicodeString& key);
bool OsRegKeyExists(const COsUnicodeString& key);
// The name of the subkey at the index as a zero-terminated text. The copy is bounded by the
// work block (capacity + 24 bytes), not by the capacity: callers size their buffer for the
// names they expect.
bool OsRegEnumSubKey(const COsUnicodeString& key, uint32_t index, WCHAR* buffer, uint32_t capacity);
bool OsRegWriteDwordAndFlush(uint32_t value, const COsUnicodeString& key, const COsUnicodeString& name);
// RtlWriteRegistryValue relative to the code; the string form writes the text and its
// terminator (length + 2 bytes), so its buffer needs room for the terminator.
bool OsRegWriteBinaryW(ULONG relativeTo, const void* data, uint32_t size, const COsUnicodeString& key,
                       const COsUnicodeString& name);
bool OsRegWriteDwordW(ULONG relativeTo, uint32_t value, const COsUnicodeString& key, const COsUnicodeString& name);
bool OsRegWriteStringW(ULONG relativeTo, const COsUnicodeString& value, const COsUnicodeString& key,
                       const COsUnicodeString& name);

// A kernel query table in paged pool, one zeroed entry more than asked for so that it ends.
class COsRegQueryTable
{
public:
    explicit COsRegQueryTable(uint32_t entries = 1);
    ~COsRegQueryTable();
    COsRegQueryTable(const COsRegQueryTable&) = delete;
    COsRegQueryTable& operator=(const COsRegQueryTable&) = delete;

    // The value straight into the target (a UNICODE_STRING for texts), required; the default
    // is used only with a default length. True when the query answers 0.
    bool QueryDirect(PCWSTR key, PCWSTR name, PVOID target, ULONG defaultType, PVOID defaultData,
                     ULONG defaultLength);
    // The routine sees every value of the key; a missing key is no failure.
    bool QueryWithRoutine(PRTL_QUERY_REGISTRY_ROUTINE routine, ULONG relativeTo, PCWSTR path, PVOID context,
                          PVOID environment);

    PRTL_QUERY_REGISTRY_TABLE Entries() const { return m_entries; }
    // STATUS_INSUFFICIENT_RESOURCES while the entries could not be had, else the last query's.
    NTSTATUS Status() const { return m_status; }

private:
    PRTL_QUERY_REGISTRY_TABLE m_entries;
    NTSTATUS m_status;
};

// Append the directory and its suffix to the string; true when a directory was found.
bool OsGetDriverAutoLoadDirW(COsUnicodeString& path);
bool OsGetBootDirW(COsUnicodeString& path);
bool OsGetTargetDirW(COsUnicodeString& path);
