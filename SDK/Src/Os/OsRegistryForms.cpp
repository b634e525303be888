/*
 * Gives the host's two untyped registry calls one form per value type, and ties a converted UTF-16
 * text to a scope.
 */
#include "OsRegistryForms.h"

#include "HcOs.h"

bool OsRegReadString(const char* key, const char* name, char* buffer, uint32_t* length)
{
    return OsRegReadValue(key, name, OS_REG_SZ, buffer, length);
}

bool OsRegReadBinary(const char* key, const char* name, void* buffer, uint32_t* length)
{
    return OsRegReadValue(key, name, OS_REG_BINARY, buffer, length);
}

bool OsRegReadDword(const char* key, const char* name, uint32_t* value)
{
    // Capacity for exactly one value. The length that comes back stays here, so callers learn only
    // success or failure.
    uint32_t length = sizeof(uint32_t);
    return OsRegReadValue(key, name, OS_REG_DWORD, value, &length);
}

bool OsRegWriteBinary(const char* key, const char* name, const void* data, uint32_t size)
{
    return OsRegWriteValue(key, name, OS_REG_BINARY, data, size);
}

bool OsRegWriteDword(const char* key, const char* name, uint32_t value)
{
    return OsRegWriteValue(key, name, OS_REG_DWORD, &value, sizeof value);
}

COsWideText::COsWideText(const char* text) { m_bConverted = OsUtf8ToWide(text, &m_text, &m_nSize); }

COsWideText::~COsWideText()
{
    // A failed conversion wrote no pointer, so there is no block to give back.
    if (m_bConverted)
        HcMemFree(m_text);
}
