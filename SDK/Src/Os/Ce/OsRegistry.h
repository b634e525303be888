// Registry access of the CE OS layer. Everything goes to HKEY_LOCAL_MACHINE with plain key
// paths ("SOFTWARE\Quorvel\Halcyra3\System"). The Read and Write forms take UTF-8 texts, the
// others counted texts. Writes open an existing key and never create one; only
// OsRegSetDwordFlush flushes it.
#pragma once

#include <cstdint>

#include <windows.h>
#include "OsInstallPath.h"
#include "OsRegistryForms.h"
#include "OsUnicodeString.h"

// The platform key; its string value "CurrentVersion" names the subkey with the directories.
constexpr const char* OS_PLATFORM_KEY = "SOFTWARE\\Quorvel\\Halcyra3";
// Install-directory values are read into this many bytes of UTF-16.
constexpr uint32_t OS_INSTALL_VALUE_BYTES = 260;

// Types REG_SZ (delivered as UTF-8 with its terminator), REG_BINARY and REG_DWORD; the stored
// type must be the one expected. `length` is the buffer's size on entry and, on success, the
// length delivered. A text that does not fit answers false with `length` set to the bytes it
// needs and the buffer untouched.
// The typed forms are in OsRegistryForms.h.
bool OsRegReadValue(const char* key, const char* name, uint32_t type, void* buffer, uint32_t* length);
bool OsRegWriteValue(const char* key, const char* name, uint32_t type, const void* data, uint32_t size);

// The value into *data with `size` bytes (0 means 4); the stored type goes to the type slot.
// When the key or value cannot be read, a default with a non-zero size is copied instead. 1 on
// success, also with the default, else 0.
uint32_t OsRegQueryValue(uint32_t unused, const COsUnicodeString& key, const COsUnicodeString& name, void** data,
                         uint32_t type, const void* defaultData, uint32_t size);
// Creates the key (and its parents) when missing; true whatever the creation answered.
bool OsRegEnsureKey(const COsUnicodeString& key);
bool OsRegKeyExists(const COsUnicodeString& key);
// The name of the subkey at the index into a buffer of `length` characters, terminator
// included; a name that does not fit answers false with nothing written.
bool OsRegEnumSubKey(const COsUnicodeString& key, uint32_t index, WCHAR* buffer, uint32_t length);
uint32_t OsRegSetDwordValue(uint32_t unused1, uint32_t unused2, const uint32_t* value, const COsUnicodeString& key,
                            const COsUnicodeString& name);
uint32_t OsRegSetBinaryValue(uint32_t unused1, uint32_t unused2, const void* data, uint32_t size,
                             const COsUnicodeString& key, const COsUnicodeString& name);
// As OsRegSetDwordValue, then the key is flushed before it is closed.
uint32_t OsRegSetDwordFlush(uint32_t value, const COsUnicodeString& key, const COsUnicodeString& name);
