/*
 * Answers small system questions for the layer and counts how often the services object is bound.
 * The OS flag decides two of them: with 0, OsCreateGuid refuses and OsDebugPrint uses its fixed
 * prefix. Both module queries end in DescribeModule, one with a handle looked up by name, the
 * other with HcCeInstance, which must be set before.
 */
#include "OsServices.h"

#include <cstdarg>
#include <cstring>

#include <objbase.h>
#include "HcModuleBase.h"
#include "OsFormat.h"
#include "OsUtility.h"

LONG volatile OsBindCount = 0;
IHcUnknown* OsServicesReference = nullptr;

namespace
{
// Index of the system value that the debug prefix shows.
constexpr DWORD kDebugPrefixValue = 8;
}  // namespace

uint32_t OsBindServices(IHcOsServices* services)
{
    // A services object binds, null unbinds, and the two must pair up. Two binds and two unbinds
    // take the count through 1, 2, 1, 0: the reference is taken at the first step and released at
    // the last.
    if (services != nullptr)
    {
        if (InterlockedIncrement(&OsBindCount) == 1)
        {
            void* kept = nullptr;
            // A refused query keeps nothing; the count has moved all the same.
            if (HcSucceeded(services->QueryInterface(IID_IHcUnknown, &kept)))
                OsServicesReference = static_cast<IHcUnknown*>(kept);
        }
        return 0;
    }
    if (InterlockedDecrement(&OsBindCount) == 0 && OsServicesReference != nullptr)
    {
        // The global is cleared before the release, so code that runs during it finds no stale
        // pointer.
        IHcUnknown* kept = OsServicesReference;
        OsServicesReference = nullptr;
        kept->Release();
    }
    return 0;
}


uint32_t OsServicesFlag() { return DriverServices != nullptr ? DriverServices->ServicesAvailable() : 1; }

uint32_t OsIsRealTimeContext() { return OsServicesFlag() == 0 ? 1 : 0; }

uint32_t OsCreateGuid(HcGuid* guid)
{
    if (guid == nullptr || OsServicesFlag() == 0)
        return 0;
    return CoCreateGuid(guid) == S_OK ? 1 : 0;
}

void OsDebugPrint(const WCHAR* format, ...)
{
    WCHAR line[OS_DEBUG_LINE_UNITS];
    size_t used = OsServicesFlag() == 0 ? OsFormatWide(line, OS_DEBUG_LINE_UNITS, u"RT:")
                                        : OsFormatWide(line, OS_DEBUG_LINE_UNITS, u"0x%x:",
                                                       CeGetSystemValue(kDebugPrefixValue));
    va_list args;
    va_start(args, format);
    // The text continues behind the prefix with what room is left: "RT:" takes 3 units, leaving
    // 1021.
    OsFormatWideV(line + used, OS_DEBUG_LINE_UNITS - used, format, args);
    va_end(args);
    OutputDebugStringW(line);
}

void OsDebugOutput(const char* text)
{
    if (text == nullptr)
        return;
    WCHAR line[OS_DEBUG_LINE_UNITS];
    // The text is an argument, not the format, so percent signs in it are printed as they are.
    OsFormatWide(line, OS_DEBUG_LINE_UNITS, u"%hs", text);
    OutputDebugStringW(line);
}

// A CE thread context carries the x87 and SSE units in its fxsave area, nothing wider.
uint32_t OsFpuSavedState() { return 0; }

uint32_t OsGetLastError() { return GetLastError(); }

uint32_t OsRangeHasRoom(uint64_t start, uint64_t end, uint32_t count)
{
    // The room must exceed the count: 100 to 110 answers 1 for 9 and 0 for 10. The signed compare
    // makes an end before the start negative, hence 0.
    return static_cast<int64_t>(end - start) > static_cast<int64_t>(count) ? 1 : 0;
}

void OsGetSystemInfo(SYSTEM_INFO* information)
{
    if (information != nullptr)
        GetSystemInfo(information);
}

HINSTANCE HcCeInstance = nullptr;

namespace
{
// Base of the module, its size when asked and its full path ("%ls", bounded as snprintf) when
// a buffer and a length are given; null when the system cannot describe it.
void* DescribeModule(HMODULE module, uint32_t* size, char* pathBuffer, uint64_t bufferLength)
{
    MODULEINFO information;
    if (!GetModuleInformation(GetCurrentProcess(), module, &information, sizeof information))
        return nullptr;
    if (size != nullptr)
        *size = information.SizeOfImage;
    if (pathBuffer != nullptr && bufferLength != 0)
    {
        WCHAR path[MAX_PATH] = {};
        GetModuleFileNameW(module, path, MAX_PATH);
        char narrow[4 * MAX_PATH];
        int bytes = WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, sizeof narrow, nullptr, nullptr);
        // The count includes the terminator because -1 was passed; a failed conversion counts as
        // an empty text.
        size_t text = bytes > 0 ? static_cast<size_t>(bytes) - 1 : 0;
        // A length of 5 copies at most 4 bytes; the test for 0 above keeps the subtraction from
        // wrapping.
        size_t copied = text < bufferLength - 1 ? text : static_cast<size_t>(bufferLength - 1);
        std::memcpy(pathBuffer, narrow, copied);
        pathBuffer[copied] = 0;
    }
    return information.lpBaseOfDll;
}

// At most `length` bytes of the text, the last one a terminator; nothing for a length of 0.
void CopyCut(char* buffer, uint32_t length, const char* text)
{
    if (buffer == nullptr || length == 0)
        return;
    size_t bytes = std::strlen(text);
    size_t copied = bytes < length - 1 ? bytes : length - 1;
    std::memcpy(buffer, text, copied);
    buffer[copied] = 0;
}
}  // namespace

void* OsGetModuleInfo(const char* imageName, uint32_t* size, char* pathBuffer, uint64_t bufferLength)
{
    if (imageName == nullptr)
        return nullptr;
    // The conversion writes no terminator for an explicit length; at most 259 units are filled, so
    // the last zero remains. A longer name fails.
    WCHAR name[MAX_PATH] = {};
    size_t length = std::strlen(imageName);
    if (length == 0 || length > 0x7FFFFFFF ||
        MultiByteToWideChar(CP_ACP, 0, imageName, static_cast<int>(length), name, MAX_PATH - 1) == 0)
        return nullptr;
    // Finds only an image already loaded and adds no reference to it.
    HMODULE module = GetModuleHandleW(name);
    if (module == nullptr)
        return nullptr;
    return DescribeModule(module, size, pathBuffer, bufferLength);
}

uint32_t OsGetOwnModuleInfoAndPath(char* nameBuffer, uint32_t nameLength, void** base, uint32_t* size,
                                   char* pathBuffer, uint32_t pathLength)
{
    if (HcCeInstance == nullptr)
        return 0;
    void* found = nullptr;
    if (nameBuffer != nullptr)
    {
        // The file name is cut from the full path, so the path goes through this local buffer even
        // when no path is wanted; that limits it to 259 bytes here.
        char path[MAX_PATH] = {};
        found = DescribeModule(HcCeInstance, size, path, sizeof path);
        if (found == nullptr)
            return 0;
        const char* file = std::strrchr(path, '\\');
        CopyCut(nameBuffer, nameLength, file != nullptr ? file + 1 : path);
        CopyCut(pathBuffer, pathLength, path);
    }
    else
    {
        found = DescribeModule(HcCeInstance, size, pathBuffer, pathLength);
        if (found == nullptr)
            return 0;
    }
    if (base != nullptr)
        *base = found;
    return 1;
}
