// Stand-in for the Windows CE system calls the CE host makes, in user space: heap, sync objects,
// critical sections, interlocked operations, time, debug output, text conversion, system
// information and the loader's image queries. Only what the host uses is here, written from
// what the host expects of each call. Texts are 16-bit characters (char16_t).
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int BOOL;
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* LPVOID;
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef const char* LPCSTR;
typedef uintptr_t DWORD_PTR;
typedef void* HRSRC;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

union LARGE_INTEGER
{
    struct
    {
        DWORD LowPart;
        LONG HighPart;
    } u;
    int64_t QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8, "LARGE_INTEGER");

struct FILETIME
{
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8, "FILETIME");

struct SYSTEMTIME
{
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME");

struct SYSTEM_INFO
{
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};

constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;

// A critical section. The stand-in keeps its lock object behind the first field; the other
// fields mirror the owner and recursion so that a debugger view makes sense.
struct CRITICAL_SECTION
{
    void* LockObject;
    DWORD OwnerThread;
    DWORD LockCount;
};

struct MODULEINFO
{
    LPVOID lpBaseOfDll;
    DWORD SizeOfImage;
    LPVOID EntryPoint;
};

struct SECURITY_ATTRIBUTES;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

constexpr size_t MAX_PATH = 260;

// The runtime library's heap. The CE heap is 32-bit: a size above 0xFFFFFFFF cannot reach it
// (the stand-in reports such a call as a fault and answers null).
namespace CeCrt
{
void* malloc(size_t size);
void free(void* block);
// realloc(block, 0) frees the block and answers null; a failure leaves the block as it was.
void* realloc(void* block, size_t size);
}  // namespace CeCrt

// Events and mutexes. A named event of a name that exists opens that event (last error
// ERROR_ALREADY_EXISTS).
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);
// 0 signalled or acquired, 0x80 a mutex whose owner thread ended, 0x102 timed out, 0xFFFFFFFF
// failure. Timed waits take no real time: an object not signalled answers 0x102 at once.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

// Critical sections: re-entrant for the owner thread.
void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

// Both answer the new value.
LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);

// Time.
void GetSystemTime(SYSTEMTIME* time);
BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime);
DWORD GetTickCount();
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
// Recorded; the calling thread goes on at once.
void Sleep(DWORD milliseconds);

// Debug output, errors, system.
void OutputDebugStringW(LPCWSTR text);
DWORD GetLastError();
void SetLastError(DWORD error);
void GetSystemInfo(SYSTEM_INFO* information);
// A 32-bit value of the running system, selected by index (the debug prefix shows index 8).
DWORD CeGetSystemValue(DWORD index);

// Text conversion between a multibyte code page and UTF-16. The stand-in's system code page
// (CP_ACP) is UTF-8. A length of -1 converts up to and including the terminator. With a
// destination length 0 the call answers the units needed; a destination too small answers 0
// with ERROR_INSUFFICIENT_BUFFER.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int length, WCHAR* wide, int wideLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, char* text, int length,
                        const char* defaultChar, BOOL* usedDefault);

// The loader: images of the process by file name (any case). The current process is a
// pseudo-handle.
HMODULE GetModuleHandleW(LPCWSTR name);
HANDLE GetCurrentProcess();
BOOL GetModuleInformation(HANDLE process, HMODULE module, MODULEINFO* information, DWORD size);
// Copies the full path, cut to the buffer and terminated; answers the units copied.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size);

// Resources of an image. Integer ids and types are passed as MAKEINTRESOURCEW(id). The stand-in's
// images carry no resource that a caller looks up: every lookup is recorded and fails with
// ERROR_RESOURCE_TYPE_NOT_FOUND.
inline LPCWSTR MAKEINTRESOURCEW(uintptr_t id) { return reinterpret_cast<LPCWSTR>(id); }
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);

// The processor's IRQ mask bit, one per thread (each thread a processor of its own). Both
// answer the bit as it was (1 = masked).
DWORD CeMaskIrq();
DWORD CeUnmaskIrq();
// The pause hint of a spin loop.
void YieldProcessor();
