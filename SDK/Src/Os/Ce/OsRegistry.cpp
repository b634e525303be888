/*
 * Reads and writes registry values by opening the key for each call and closing it before the call
 * returns, so no handle is kept between calls. COpenKey and CBlock tie the handle and the
 * temporary memory to a scope, which covers the early returns. Text asked for through
 * OsRegReadValue passes through ReadText and DeliverText, where stored UTF-16 becomes UTF-8.
 * OsRegQueryValue copies raw bytes whatever the type, and OsReadInstallValue joins it with
 * DeliverText. The typed setters share SetValue.
 */
#include "OsRegistry.h"

#include <cstring>

#include "HcOs.h"

namespace
{
// A key of HKEY_LOCAL_MACHINE, closed when the scope ends.
class COpenKey
{
public:
    COpenKey(const WCHAR* path, REGSAM access)
    {
        // A null path is tested before the system call and counts as not open, so callers must ask
        // IsOpen before they use Key.
        m_open = path != nullptr && RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access, &m_key) == ERROR_SUCCESS;
    }
    ~COpenKey()
    {
        if (m_open)
            RegCloseKey(m_key);
    }
    COpenKey(const COpenKey&) = delete;
    COpenKey& operator=(const COpenKey&) = delete;

    bool IsOpen() const { return m_open; }
    HKEY Key() const { return m_key; }

private:
    HKEY m_key = nullptr;
    bool m_open = false;
};

// A block of HcMemAllocate, given back when the scope ends.
class CBlock
{
public:
    explicit CBlock(uint64_t bytes) : m_block(bytes <= 0xFFFFFFFFu ? HcMemAllocate(bytes, nullptr, 0) : nullptr)
    {
        // A non-null block means the count passed the 32-bit test, so the cast loses nothing.
        if (m_block != nullptr)
            std::memset(m_block, 0, static_cast<size_t>(bytes));
    }
    ~CBlock()
    {
        if (m_block != nullptr)
            HcMemFree(m_block);
    }
    CBlock(const CBlock&) = delete;
    CBlock& operator=(const CBlock&) = delete;

    WCHAR* Wide() const { return static_cast<WCHAR*>(m_block); }

private:
    void* m_block;
};

// The text of a REG_SZ value as UTF-8 with its terminator into the buffer of `length` bytes.
// A text that does not fit is measured, not written: false with the bytes it needs.
bool DeliverText(const WCHAR* text, size_t units, char* buffer, uint32_t* length)
{
    size_t ends = 0;
    while (ends < units && text[ends] != 0)
        ++ends;
    // The first call only measures; an empty text skips it because the conversion fails for a
    // count of 0. The single unit U+00E9 gives 2 bytes, so 3 are needed with the terminator.
    int needed = ends == 0 ? 0 : WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(ends), nullptr, 0, nullptr, nullptr);
    if (ends != 0 && needed <= 0)
        return false;
    uint64_t withTerminator = static_cast<uint64_t>(needed) + 1;
    if (withTerminator > *length)
    {
        *length = static_cast<uint32_t>(withTerminator);
        return false;
    }
    if (ends != 0)
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(ends), buffer, needed, nullptr, nullptr);
    // With an explicit count the conversion adds no terminator, so it is set here; `needed` is 0
    // for an empty text.
    buffer[needed] = 0;
    *length = static_cast<uint32_t>(withTerminator);
    return true;
}

// A string value read with room for a text of `length` bytes; when the stored text is longer,
// it is read again at its own size so that the bytes it needs can be told.
bool ReadText(HKEY key, const WCHAR* name, char* buffer, uint32_t* length)
{
    // A valid text has no more UTF-16 units than UTF-8 bytes, so one that fits `length` bytes also
    // fits this room: a length of 10 gives 11 units, or 22 bytes.
    uint64_t bytes = (static_cast<uint64_t>(*length) + 1) * sizeof(WCHAR);
    if (bytes > 0xFFFFFFFFu)
        return false;
    CBlock text(bytes);
    if (text.Wide() == nullptr)
        return false;
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(bytes);
    LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.Wide()), &size);
    // ERROR_MORE_DATA leaves the full byte count in `size`, which sizes the second read. The value
    // may change between the two reads, so result and type are tested again.
    if (result == ERROR_MORE_DATA && type == REG_SZ)
    {
        CBlock whole(size);
        DWORD wholeSize = size;
        if (whole.Wide() == nullptr ||
            RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(whole.Wide()), &wholeSize) != 0 ||
            type != REG_SZ)
            return false;
        // This usually fails with the needed length, but a value with an early zero can still fit:
        // "ab", a zero and more text need just 3 bytes.
        return DeliverText(whole.Wide(), wholeSize / sizeof(WCHAR), buffer, length);
    }
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return false;
    return DeliverText(text.Wide(), size / sizeof(WCHAR), buffer, length);
}

bool SetValue(const COsUnicodeString& key, const COsUnicodeString& name, DWORD type, const void* data, uint32_t size,
              bool flush)
{
    COpenKey open(key.Buffer(), KEY_WRITE);
    if (!open.IsOpen())
        return false;
    bool written =
        RegSetValueExW(open.Key(), name.Buffer(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    // The key must still be open for the flush. It runs after a failed write too, and only the
    // write decides the answer.
    if (flush)
        RegFlushKey(open.Key());
    return written;
}
}  // namespace

bool OsRegReadValue(const char* key, const char* name, uint32_t type, void* buffer, uint32_t* length)
{
    if (key == nullptr || name == nullptr || buffer == nullptr || length == nullptr)
        return false;
    COsWideText wideKey(key);
    COsWideText wideName(name);
    if (!wideKey.IsValid() || !wideName.IsValid())
        return false;
    COpenKey open(wideKey.Text(), KEY_READ);
    if (!open.IsOpen())
        return false;
    if (type == REG_SZ)
        return ReadText(open.Key(), wideName.Text(), static_cast<char*>(buffer), length);
    // A value of another type is read all the same; its bytes then lie in the buffer.
    DWORD stored = REG_NONE;
    // A copy takes the system's count, so a failed read leaves `*length` as it was; the needed
    // size is reported for texts alone.
    DWORD size = *length;
    if (RegQueryValueExW(open.Key(), wideName.Text(), nullptr, &stored, static_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        stored != type)
        return false;
    *length = size;
    return true;
}

bool OsRegWriteValue(const char* key, const char* name, uint32_t type, const void* data, uint32_t size)
{
    if (key == nullptr || name == nullptr)
        return false;
    COsWideText wideKey(key);
    COsWideText wideName(name);
    if (!wideKey.IsValid() || !wideName.IsValid())
        return false;
    COpenKey open(wideKey.Text(), KEY_WRITE);
    if (!open.IsOpen())
        return false;
    return RegSetValueExW(open.Key(), wideName.Text(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

uint32_t OsRegQueryValue(uint32_t, const COsUnicodeString& key, const COsUnicodeString& name, void** data,
                         uint32_t type, const void* defaultData, uint32_t size)
{
    if (data == nullptr || *data == nullptr)
        return 0;
    // With size 0 a value of up to 4 bytes is read, but no default can stand in for it below.
    DWORD length = size != 0 ? size : sizeof(uint32_t);
    bool read = false;
    {
        COpenKey open(key.Buffer(), KEY_READ);
        // The type slot receives the stored type; nothing looks at it.
        read = open.IsOpen() && RegQueryValueExW(open.Key(), name.Buffer(), nullptr, &type,
                                                 static_cast<BYTE*>(*data), &length) == ERROR_SUCCESS;
    }
    if (read)
        return 1;
    if (defaultData == nullptr || size == 0)
        return 0;
    std::memcpy(*data, defaultData, size);
    return 1;
}

bool OsRegEnsureKey(const COsUnicodeString& key)
{
    HKEY created = nullptr;
    DWORD disposition = 0;
    // An existing key is just opened by this call, so repeating it changes nothing; the handle is
    // not needed further.
    if (key.Buffer() != nullptr && RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.Buffer(), 0, nullptr,
                                                   REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &created,
                                                   &disposition) == ERROR_SUCCESS)
        RegCloseKey(created);
    return true;
}

// The temporary closes the key at the end of the expression; a key that cannot be opened for
// reading counts as missing.
bool OsRegKeyExists(const COsUnicodeString& key) { return COpenKey(key.Buffer(), KEY_READ).IsOpen(); }

bool OsRegEnumSubKey(const COsUnicodeString& key, uint32_t index, WCHAR* buffer, uint32_t length)
{
    if (buffer == nullptr)
        return false;
    COpenKey open(key.Buffer(), KEY_READ);
    // The call overwrites its count with the name's length, so it gets a copy.
    DWORD units = length;
    return open.IsOpen() &&
           RegEnumKeyExW(open.Key(), index, buffer, &units, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

uint32_t OsRegSetDwordValue(uint32_t, uint32_t, const uint32_t* value, const COsUnicodeString& key,
                            const COsUnicodeString& name)
{
    if (value == nullptr)
        return 0;
    return SetValue(key, name, REG_DWORD, value, sizeof *value, false) ? 1 : 0;
}

uint32_t OsRegSetBinaryValue(uint32_t, uint32_t, const void* data, uint32_t size, const COsUnicodeString& key,
                             const COsUnicodeString& name)
{
    return SetValue(key, name, REG_BINARY, data, size, false) ? 1 : 0;
}

uint32_t OsRegSetDwordFlush(uint32_t value, const COsUnicodeString& key, const COsUnicodeString& name)
{
    return SetValue(key, name, REG_DWORD, &value, sizeof value, true) ? 1 : 0;
}

const char* OsInstallPlatformKey() { return OS_PLATFORM_KEY; }

// Each value through OsRegQueryValue into 260 bytes of UTF-16, handed over as UTF-8.
int OsReadInstallValue(const char* key, const char* name, char* text)
{
    WCHAR* wideKey = nullptr;
    WCHAR* wideName = nullptr;
    uint32_t units = 0;
    bool converted = OsUtf8ToWide(key, &wideKey, &units);
    // The call stands first so that the name is converted even when the key failed; both pointers
    // are then ready for the frees below.
    converted = OsUtf8ToWide(name, &wideName, &units) && converted;
    COsUnicodeString keyText(wideKey);
    COsUnicodeString nameText(wideName);
    if (wideKey != nullptr)
        HcMemFree(wideKey);
    if (wideName != nullptr)
        HcMemFree(wideName);
    if (!converted || keyText.Buffer() == nullptr || nameText.Buffer() == nullptr)
        return -1;
    // The extra unit stays zero behind a value that fills all 260 bytes: 131 units, of which the
    // read can write 130.
    WCHAR value[OS_INSTALL_VALUE_BYTES / sizeof(WCHAR) + 1] = {};
    void* target = value;
    if (OsRegQueryValue(0, keyText, nameText, &target, REG_SZ, nullptr, OS_INSTALL_VALUE_BYTES) == 0)
        return -1;
    uint32_t length = OS_INSTALL_TEXT_SIZE;
    if (!DeliverText(value, OS_INSTALL_VALUE_BYTES / sizeof(WCHAR), text, &length))
        return -1;
    // The delivered length includes the terminator: a 4-byte text delivers 5 and answers 4, an
    // empty one answers 0, distinct from -1.
    return static_cast<int>(length) - 1;
}
