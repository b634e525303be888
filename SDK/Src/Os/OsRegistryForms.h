// What every host's registry access has in common: the typed forms over the host's
// OsRegReadValue and OsRegWriteValue, and the UTF-16 form of the UTF-8 key paths and value
// names that cross the OS layer.
#pragma once

#include <cstdint>

constexpr uint32_t OS_REG_SZ = 1;
constexpr uint32_t OS_REG_BINARY = 3;
constexpr uint32_t OS_REG_DWORD = 4;

// Provided by each host.
bool OsRegReadValue(const char* key, const char* name, uint32_t type, void* buffer, uint32_t* length);
bool OsRegWriteValue(const char* key, const char* name, uint32_t type, const void* data, uint32_t size);
// A new block of HcMemAllocate holding the text as zero-terminated UTF-16; false, with nothing
// written, when it cannot be made. What `size` counts is the host's.
bool OsUtf8ToWide(const char* text, char16_t** wide, uint32_t* size);

bool OsRegReadString(const char* key, const char* name, char* buffer, uint32_t* length);
bool OsRegReadBinary(const char* key, const char* name, void* buffer, uint32_t* length);
bool OsRegReadDword(const char* key, const char* name, uint32_t* value);
bool OsRegWriteBinary(const char* key, const char* name, const void* data, uint32_t size);
bool OsRegWriteDword(const char* key, const char* name, uint32_t value);

// A UTF-8 text converted for one call, given back when the scope ends.
class COsWideText
{
public:
    explicit COsWideText(const char* text);
    ~COsWideText();
    COsWideText(const COsWideText&) = delete;
    COsWideText& operator=(const COsWideText&) = delete;

    bool IsValid() const { return m_bConverted; }
    char16_t* Text() const { return m_text; }

private:
    char16_t* m_text = nullptr;
    uint32_t m_nSize = 0;
    bool m_bConverted = false;
};
