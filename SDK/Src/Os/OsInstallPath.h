// The platform's install directories, looked up the same way by every host with an OS layer:
// the platform key's "CurrentVersion" names the subkey that holds the directory values.
#pragma once

#include <cstddef>
#include <cstdint>

// A directory value and the suffix appended to it.
struct OsInstallPathPair
{
    const char* valueName;
    const char* suffix;
};

// Room for any directory text a host hands over as UTF-8, terminator included.
constexpr uint32_t OS_INSTALL_TEXT_SIZE = 1024;

// Provided by each host: the platform key as UTF-8, and one string value of a key as UTF-8
// into `text` (OS_INSTALL_TEXT_SIZE bytes, terminated), answering its length, or -1 when it
// cannot be read.
const char* OsInstallPlatformKey();
int OsReadInstallValue(const char* key, const char* name, char* text);

// The first pair whose value is present and whose "%s%s" fits the buffer: the length becomes
// the text's length + 1. False when no pair gives a directory or memory runs out.
bool OsQueryInstallPath(const OsInstallPathPair* pairs, size_t count, char* buffer, uint32_t* length);
bool OsGetDriverAutoLoadDir(char* buffer, uint32_t* length);
bool OsGetBootDir(char* buffer, uint32_t* length);
bool OsGetBootRepositoryDir(char* buffer, uint32_t* length);
bool OsGetInstallDir(char* buffer, uint32_t* length);
bool OsGetTargetDir(char* buffer, uint32_t* length);
