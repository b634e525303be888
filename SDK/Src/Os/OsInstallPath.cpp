/*
 * Finds a directory by trying a short table of value names in order and taking the first that is
 * present and fits. The platform key's version value is read first, then the version is appended
 * to that same key text, so one growing buffer names both keys in turn. The public getters differ
 * only in the table they pass on.
 */
#include "OsInstallPath.h"

#include <cstdio>
#include <cstring>

#include "FtrArray.h"
#include "HcException.h"
#include "HcOs.h"

namespace
{
constexpr uint32_t kKeyReserve = 260;
constexpr uint32_t kGrowableTextOutOfRange = 0xE8910202u;

// The key text; raises HC_EXC_OUT_OF_MEMORY when it cannot grow.
class CGrowableText
{
public:
    void Reserve(size_t count) { m_text.Reserve(count); }
    void Append(const char* text, size_t length)
    {
        // Drops the old terminator so that the new text joins the old. Without this the key would
        // end at the first zero, before the version. Every append leaves one terminator at the
        // end.
        if (!m_text.IsEmpty())
            m_text.Resize(m_text.Length() - 1, 0);
        m_text.InsertRange(m_text.Length(), text, text + length);
        m_text.Append('\0');
    }
    void Append(const char* text) { Append(text, std::strlen(text)); }
    const char* Text() const { return m_text.Data(); }

private:
    CFtrArray<char> m_text;
};

// Order is preference: the most specific value comes first and needs no suffix. No separator is
// put between value and suffix, so a value has to end in a backslash itself to give a proper path.
const OsInstallPathPair kAutoLoadPairs[] = {
    {"DriverAutoLoadDir", ""}, {"DriverDir", "AutoLoad\\"}, {"InstallDir", "Driver\\AutoLoad\\"}};
const OsInstallPathPair kBootPairs[] = {{"BootDir", ""}, {"InstallDir", "Boot\\"}};
const OsInstallPathPair kBootRepositoryPairs[] = {{"BootDir", "Repository\\"}, {"InstallDir", "Boot\\Repository\\"}};
const OsInstallPathPair kInstallPairs[] = {{"InstallDir", ""}};
const OsInstallPathPair kTargetPairs[] = {{"TargetDir", ""}, {"InstallDir", "Target\\"}};

template <size_t N>
bool Query(const OsInstallPathPair (&pairs)[N], char* buffer, uint32_t* length)
{
    return OsQueryInstallPath(pairs, N, buffer, length);
}
}  // namespace

bool OsQueryInstallPath(const OsInstallPathPair* pairs, size_t count, char* buffer, uint32_t* length)
{
    if (pairs == nullptr || buffer == nullptr || length == nullptr)
        return false;
    try
    {
        CGrowableText key;
        if (OsMemMaxSize(0) >= kKeyReserve)
            key.Reserve(kKeyReserve);
        key.Append(OsInstallPlatformKey());
        char version[OS_INSTALL_TEXT_SIZE];
        int versionLength = OsReadInstallValue(key.Text(), "CurrentVersion", version);
        if (versionLength < 0)
            return false;
        key.Append("\\");
        key.Append(version, static_cast<size_t>(versionLength));
        for (size_t i = 0; i < count; ++i)
        {
            char value[OS_INSTALL_TEXT_SIZE];
            int valueLength = OsReadInstallValue(key.Text(), pairs[i].valueName, value);
            if (valueLength < 0)
                continue;
            // The result excludes the terminator, hence the strict comparison below. A 4-character
            // value with "Boot\\" prints 9, needs a length of at least 10 and stores 10. A pair
            // that does not fit leaves cut text in the buffer but the length untouched, so the
            // next pair gets the full capacity.
            int printed = std::snprintf(buffer, *length, "%.*s%s", valueLength, value, pairs[i].suffix);
            if (printed >= 0 && static_cast<uint32_t>(printed) < *length)
            {
                *length = static_cast<uint32_t>(printed) + 1;
                return true;
            }
        }
        return false;
    }
    catch (const HcRuntimeException& exception)
    {
        // Only these two codes become a plain false; other exceptions reach the caller.
        if (exception.code != HC_EXC_OUT_OF_MEMORY && exception.code != kGrowableTextOutOfRange)
            throw;
        return false;
    }
}

bool OsGetDriverAutoLoadDir(char* buffer, uint32_t* length) { return Query(kAutoLoadPairs, buffer, length); }

bool OsGetBootDir(char* buffer, uint32_t* length) { return Query(kBootPairs, buffer, length); }

bool OsGetBootRepositoryDir(char* buffer, uint32_t* length) { return Query(kBootRepositoryPairs, buffer, length); }

bool OsGetInstallDir(char* buffer, uint32_t* length) { return Query(kInstallPairs, buffer, length); }

bool OsGetTargetDir(char* buffer, uint32_t* length) { return Query(kTargetPairs, buffer, length); }
