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
static_assert(sizeof(MODULEINFO) == 3 * sizeof(void*), "MODULEINFO: base, size and entry, each a pointer's room");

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
// The multibyte text in the system code page into at most `count` units, the terminator
// written only when it falls within them; answers the units converted without it. A null
// destination only counts.
size_t mbstowcs(WCHAR* destination, const char* source, size_t count);
}  // namespace CeCrt

// Events and mutexes. A named event of a name that exists opens that event (last error
// ERROR_ALREADY_EXISTS).
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);
// 0 signalled or acquired, 0x80 a mutex whose owner thread ended, 0x102 timed out, 0xFFFFFFFF
// failure. Timed waits take no real time unless a test allows them some (see the controls): an
// object not signalled answers 0x102 at once. A thread is signalled once it has ended.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Closing a thread's handle leaves the thread running.
BOOL CloseHandle(HANDLE handle);

// Threads. Suspension is cooperative: a suspended thread stops at the start of its routine and
// at the entry to and the exit from each wait. A terminated thread counts as ended at once; it
// stops for good at its next wait (or when its routine returns), keeping the exit code given.
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);
constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr DWORD STILL_ACTIVE = 259;
HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, DWORD stackSize, LPTHREAD_START_ROUTINE startAddress,
                    LPVOID parameter, DWORD creationFlags, DWORD* threadId);
// The calling thread's pseudo-handle.
HANDLE GetCurrentThread();
// Both answer the suspend count before the call, 0xFFFFFFFF for a bad handle.
DWORD ResumeThread(HANDLE thread);
DWORD SuspendThread(HANDLE thread);
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// CE priorities 0 (highest) to 255; a new thread has 251.
BOOL CeSetThreadPriority(HANDLE thread, int priority);

// The multimedia timer. Periods in milliseconds. Only event timers are here: with
// TIME_CALLBACK_EVENT_SET the callback is an event handle, which each expiry sets; a one-shot
// timer ends with its expiry. Timers expire when a test fires them (see the controls).
typedef UINT MMRESULT;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT TIMERR_NOCANDO = 97;
constexpr UINT TIME_ONESHOT = 0x0;
constexpr UINT TIME_PERIODIC = 0x1;
constexpr UINT TIME_CALLBACK_EVENT_SET = 0x10;
struct TIMECAPS
{
    UINT wPeriodMin;
    UINT wPeriodMax;
};
typedef void (*LPTIMECALLBACK)(UINT id, UINT message, DWORD_PTR user, DWORD_PTR reserved1, DWORD_PTR reserved2);
MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size);
// Each begun period is ended with the same value.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);
// 0 when no timer could be made.
UINT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
MMRESULT timeKillEvent(UINT id);

// The registry: one tree below HKEY_LOCAL_MACHINE, names without regard to the case of A to Z.
// Answers are system error codes (0 success).
typedef void* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
inline HKEY HKEY_LOCAL_MACHINE_KEY() { return reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)); }
#define HKEY_LOCAL_MACHINE (HKEY_LOCAL_MACHINE_KEY())
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
// A null or empty subkey opens the key itself again.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// Creates every missing key of the path.
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options, REGSAM desired,
                     SECURITY_ATTRIBUTES* security, PHKEY result, DWORD* disposition);
// Without data only the size is asked; a size too small answers ERROR_MORE_DATA with the size
// needed and leaves the data alone. A null or empty name is the key's default value.
LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// Subkeys in the order of their names, case ignored. `nameLength` is in characters: the room
// on entry, the name's length without its terminator on success. A name that does not fit
// with its terminator answers ERROR_MORE_DATA and writes nothing.
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, LPWSTR className,
                   DWORD* classLength, FILETIME* lastWriteTime);
LONG RegFlushKey(HKEY key);
LONG RegCloseKey(HKEY key);

// Directories, in a tree of their own below a temporary root ("\"); both separators count.
// A parent that does not exist answers ERROR_PATH_NOT_FOUND, a directory that does
// ERROR_ALREADY_EXISTS. Success leaves the last error as it was.
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* attributes);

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
// (CP_ACP) is Latin-1: a byte is the unit of the same value, and a unit above 0xFF becomes '?'.
// A length of -1 converts up to and including the terminator. With a destination length 0 the
// call answers the units needed; a destination too small answers 0 with
// ERROR_INSUFFICIENT_BUFFER.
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

// Stream devices, opened by name ("XXXn:") and sent device-control requests.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
constexpr DWORD METHOD_BUFFERED = 0;
constexpr DWORD FILE_ANY_ACCESS = 0;
constexpr DWORD CTL_CODE(DWORD deviceType, DWORD function, DWORD method, DWORD access)
{
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
struct OVERLAPPED;
// INVALID_HANDLE_VALUE (not null) when the device cannot be opened.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, OVERLAPPED* overlapped);

// The pause hint of a spin loop.
void YieldProcessor();
