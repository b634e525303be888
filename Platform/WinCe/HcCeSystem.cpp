// Debug output, last error, system information, GUIDs, text conversion, the loader's image
// queries and the IRQ mask of the CE stand-in.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <objbase.h>
#include "HcCeControl.h"
#include "HcCeStandIn.h"
#include "HcProcessImages.h"
#include "HcRandomGuid.h"

namespace HcPlatform
{
namespace Ce
{
namespace
{
// Answers CE system calls largely from state that the setters here fill, guarded by one lock, and
// records debug output, GUID calls and resource look-ups for reading back. GetModuleHandleW asks
// the image table first and the images loaded in the process second, and remembers each base it
// returns; GetModuleInformation and GetModuleFileNameW then resolve a module from that memory or
// from the table. Text conversion decodes or encodes the whole input first and then delivers it
// under one set of buffer rules. The last error is kept per thread, and ResetSystem returns the
// shared state to its defaults.
struct Image
{
    bool hidden;
    void* base;
    DWORD size;
    std::u16string path;
};

// Used both at start and by ResetSystem; fields not set here are zero.
SYSTEM_INFO DefaultSystemInfo()
{
    SYSTEM_INFO information{};
    information.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM;
    information.dwPageSize = 4096;
    information.lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    information.lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFF);
    information.dwActiveProcessorMask = 1;
    information.dwNumberOfProcessors = 1;
    information.dwProcessorType = 2577;
    information.dwAllocationGranularity = 0x10000;
    information.wProcessorLevel = 7;
    information.wProcessorRevision = 0;
    return information;
}

struct State
{
    std::mutex lock;
    std::vector<std::u16string> debugOutput;
    SYSTEM_INFO systemInfo = DefaultSystemInfo();
    std::map<DWORD, DWORD> systemValues;
    HRESULT guidResult = S_OK;
    uint64_t guidCalls = 0;
    // ResetSystem does not reseed this, so GUIDs made after a reset continue the sequence and do
    // not start it again.
    std::mt19937_64 random{std::random_device{}()};
    std::map<std::u16string, Image> images;  // by folded name
    // Holds copies, so a module handle keeps describing the image as it was handed out even if
    // SetImage later replaces the table entry.
    std::map<void*, Image> byBase;           // images handed out so far
    std::vector<ResourceLookup> resourceLookups;
};

// Goes with the image that carries the stand-in.
State& S()
{
    static State state;
    return state;
}

thread_local DWORD LastError = 0;

// Shared objects of the process by file name (any case).
struct Search
{
    std::u16string name;  // folded
    bool found;
    Image image;
};

// Callback for FindProcessImage. Only the part after the last slash is compared, in folded form:
// "/usr/lib/libFoo.so" matches the search name "libfoo.so".
bool HasFileName(const char* loaderPath, void* context)
{
    const std::string path = loaderPath;
    const size_t slash = path.find_last_of('/');
    const std::u16string file =
        Detail::Folded(Detail::Widen(slash == std::string::npos ? path : path.substr(slash + 1)));
    return file == static_cast<Search*>(context)->name;
}

// UTF-8 to UTF-16; a byte that does not begin a valid sequence becomes U+FFFD.
std::u16string DecodeUtf8(const char* text, size_t length)
{
    std::u16string wide;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length)
    {
        unsigned char lead = bytes[i];
        uint32_t point = 0xFFFD;
        // The lead byte fixes the length. Stray continuation bytes, 0xC0, 0xC1 and anything from
        // 0xF5 up give 0, which marks the byte as invalid.
        size_t count = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                         : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
        // A sequence cut off by the end of the text is invalid, so no byte past the length is
        // read.
        bool valid = count != 0 && i + count <= length;
        for (size_t k = 1; valid && k < count; ++k)
            valid = (bytes[i + k] & 0xC0) == 0x80;
        if (valid)
        {
            // The mask strips the length bits of the lead: for C3 A9 it is 0x1F, which leaves 3,
            // and the next byte makes (3 << 6) | 0x29 = 0xE9.
            point = count == 1 ? lead : lead & (0x7F >> count);
            for (size_t k = 1; k < count; ++k)
                point = (point << 6) | (bytes[i + k] & 0x3F);
            // Indexed by sequence length, this rejects values written with more bytes than needed:
            // E0 80 80 decodes to 0, below 0x800. Encoded surrogates are rejected as well. Such a
            // sequence is consumed whole and gives one U+FFFD.
            static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            if (point < smallest[count] || point > 0x10FFFF || (point >= 0xD800 && point < 0xE000))
                point = 0xFFFD;
            i += count;
        }
        else
        {
            // Only one byte is skipped, so decoding picks up again at the next possible lead byte.
            ++i;
        }
        if (point >= 0x10000)
        {
            // Splits the value into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits 0x3D
            // give D83D and whose lower ten bits 0x200 give DE00.
            point -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (point >> 10));
            wide += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
        }
        else
        {
            wide += static_cast<char16_t>(point);
        }
    }
    return wide;
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string EncodeUtf8(const char16_t* wide, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i)
    {
        uint32_t point = wide[i];
        // The low half is consumed together with the high one: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. A high surrogate at the very end has no partner and falls to the next
        // case.
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < length && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
            point = 0x10000 + ((point - 0xD800) << 10) + (wide[++i] - 0xDC00);
        else if (point >= 0xD800 && point < 0xE000)
            point = 0xFFFD;
        if (point < 0x80)
        {
            text += static_cast<char>(point);
        }
        else if (point < 0x800)
        {
            text += static_cast<char>(0xC0 | (point >> 6));
            text += static_cast<char>(0x80 | (point & 0x3F));
        }
        else if (point < 0x10000)
        {
            // Four, six and six bits: 0x20AC becomes E2 82 AC.
            text += static_cast<char>(0xE0 | (point >> 12));
            text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        }
        else
        {
            text += static_cast<char>(0xF0 | (point >> 18));
            text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return text;
}

// Caller holds the lock. An image handed out by GetModuleHandleW, or one of the table by its
// base (an instance handle is the base of its image).
const Image* FindByBase(HMODULE module)
{
    // The images handed out come first, so an earlier handle wins over a changed table. The
    // returned pointer leads into a map and may be used only while the lock is held.
    auto it = S().byBase.find(module);
    if (it != S().byBase.end())
        return &it->second;
    for (const auto& entry : S().images)
        if (!entry.second.hidden && entry.second.base == module)
            return &entry.second;
    return nullptr;
}

bool KnownCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

// The system code page: Latin-1.
std::u16string DecodeLatin1(const char* text, size_t length)
{
    std::u16string wide;
    for (size_t i = 0; i < length; ++i)
        wide += static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    return wide;
}

std::string EncodeLatin1(const char16_t* wide, size_t length, bool* usedDefault)
{
    std::string text;
    for (size_t i = 0; i < length; ++i)
    {
        // Works per unit, so a surrogate pair becomes two question marks. The flag is only ever
        // raised here, so the caller must start it at false.
        bool fits = wide[i] <= 0xFF;
        *usedDefault = *usedDefault || !fits;
        text += fits ? static_cast<char>(wide[i]) : '?';
    }
    return text;
}

// Copies a converted text into the caller's buffer by the conversion rules.
template <class Unit>
int Deliver(const std::basic_string<Unit>& converted, Unit* buffer, int capacity)
{
    // A capacity of 0 asks for the needed size and leaves the buffer alone.
    if (capacity == 0)
        return static_cast<int>(converted.size());
    // An exact fit is accepted; anything longer copies nothing. No terminator is added, so the
    // result has one only if the converted input included it.
    if (converted.size() > static_cast<size_t>(capacity))
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, converted.data(), converted.size() * sizeof(Unit));
    return static_cast<int>(converted.size());
}
}  // namespace

std::vector<std::u16string> DebugOutput()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().debugOutput;
}

void SetSystemInfo(const SYSTEM_INFO& information)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().systemInfo = information;
}

void SetSystemValue(DWORD index, DWORD value)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().systemValues[index] = value;
}

void SetGuidCreationResult(int32_t result)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().guidResult = result;
}

// Counts every call since the last reset, including those that SetGuidCreationResult made fail.
uint64_t GuidCreationCount()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().guidCalls;
}

// Replaces any entry of that name, including a hidden one. An entry with a null base makes
// GetModuleHandleW fail with ERROR_MOD_NOT_FOUND.
void SetImage(const std::u16string& name, void* base, DWORD size, const std::u16string& path)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().images[Detail::Folded(name)] = Image{false, base, size, path};
}

// Makes GetModuleHandleW fail for this name even if the process really has such an image loaded.
void HideImage(const std::u16string& name)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().images[Detail::Folded(name)] = Image{true, nullptr, 0, std::u16string()};
}

std::vector<ResourceLookup> ResourceLookups()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().resourceLookups;
}

// No lock spans the sequence, so a thread still running may see some parts reset and others not.
void Reset()
{
    Detail::ResetTimers();
    Detail::ResetSync();
    Detail::ResetTime();
    Detail::ResetSystem();
    Detail::ResetRegistry();
    Detail::ResetFiles();
    Detail::ResetPlatformDriver();
}

namespace Detail
{
std::string Narrow(const std::u16string& text) { return EncodeUtf8(text.data(), text.size()); }

std::u16string Widen(const std::string& text) { return DecodeUtf8(text.data(), text.size()); }

std::u16string Folded(const std::u16string& text)
{
    std::u16string folded = text;
    for (char16_t& unit : folded)
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit - u'A' + u'a');
    return folded;
}

void ResetSystem()
{
    {
        std::lock_guard<std::mutex> guard(S().lock);
        S().debugOutput.clear();
        S().systemInfo = DefaultSystemInfo();
        S().systemValues.clear();
        S().guidResult = S_OK;
        S().guidCalls = 0;
        S().images.clear();
        // Module handles given out earlier are unknown after this, and queries on them fail with
        // ERROR_INVALID_HANDLE.
        S().byBase.clear();
        S().resourceLookups.clear();
    }
    // Reaches only the calling thread's value; other threads keep theirs.
    LastError = 0;
}
}  // namespace Detail

}  // namespace Ce
}  // namespace HcPlatform

using namespace HcPlatform::Ce;

void OutputDebugStringW(LPCWSTR text)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // A null text is recorded as an empty string, so the number of entries still matches the
    // number of calls.
    S().debugOutput.push_back(text != nullptr ? std::u16string(text) : std::u16string());
}

DWORD GetLastError() { return LastError; }

void SetLastError(DWORD error) { LastError = error; }

void GetSystemInfo(SYSTEM_INFO* information)
{
    std::lock_guard<std::mutex> guard(S().lock);
    *information = S().systemInfo;
}

DWORD CeGetSystemValue(DWORD index)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // For an index without a set value, such as 3, the answer is 0x0CE00003.
    auto it = S().systemValues.find(index);
    // Unset values answer a fixed pattern that shows the index.
    return it != S().systemValues.end() ? it->second : 0x0CE00000u + index;
}

HRESULT CoCreateGuid(HcGuid* guid)
{
    std::lock_guard<std::mutex> guard(S().lock);
    ++S().guidCalls;
    // Any configured result but S_OK is returned as it is, and the caller's GUID stays untouched.
    if (S().guidResult != S_OK)
        return S().guidResult;
    HcPlatform::FillRandomGuid(guid, S().random);
    return S_OK;
}

int MultiByteToWideChar(UINT codePage, DWORD, const char* text, int length, WCHAR* wide, int wideLength)
{
    if (!KnownCodePage(codePage) || text == nullptr || length == 0 || length < -1 || wideLength < 0 ||
        (wideLength > 0 && wide == nullptr))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is part of the input and so of the result: "ab" gives 3 units. An
    // explicit length converts exactly that many bytes and adds no terminator.
    size_t bytes = length == -1 ? std::strlen(text) + 1 : static_cast<size_t>(length);
    return Deliver(codePage == CP_ACP ? DecodeLatin1(text, bytes) : DecodeUtf8(text, bytes), wide, wideLength);
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int wideLength, char* text, int length, const char*,
                        BOOL* usedDefault)
{
    if (!KnownCodePage(codePage) || wide == nullptr || wideLength == 0 || wideLength < -1 || length < 0 ||
        (length > 0 && text == nullptr))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t units = wideLength == -1 ? std::char_traits<char16_t>::length(wide) + 1 : static_cast<size_t>(wideLength);
    bool defaulted = false;
    std::string converted = codePage == CP_ACP ? EncodeLatin1(wide, units, &defaulted) : EncodeUtf8(wide, units);
    // Stored even if the buffer then proves too small. For UTF-8 it is FALSE in every case,
    // because only the Latin-1 encoder substitutes a default.
    if (usedDefault != nullptr)
        *usedDefault = defaulted ? TRUE : FALSE;
    return Deliver(converted, text, length);
}

HMODULE GetModuleHandleW(LPCWSTR name)
{
    if (name == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Search search{Detail::Folded(name), false, Image{}};
    {
        std::lock_guard<std::mutex> guard(S().lock);
        // The table takes precedence over the real loader, so a set entry replaces and a hidden
        // one masks an image of the same name.
        auto it = S().images.find(search.name);
        if (it != S().images.end())
        {
            search.found = !it->second.hidden;
            search.image = it->second;
            if (it->second.hidden)
            {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return nullptr;
            }
        }
    }
    HcPlatform::ProcessImage loaded{nullptr, 0, std::string(), std::string()};
    // Runs without the lock, and only if the table had no entry.
    if (!search.found && HcPlatform::FindProcessImage(HasFileName, &search, &loaded))
    {
        search.found = true;
        search.image = Image{false, loaded.base, static_cast<DWORD>(loaded.size), Detail::Widen(loaded.loaderPath)};
    }
    if (!search.found || search.image.base == nullptr)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    // Without this entry a module found through the loader could not be resolved by
    // GetModuleInformation or GetModuleFileNameW.
    S().byBase[search.image.base] = search.image;
    return search.image.base;
}

// A pseudo-handle, and the only process value GetModuleInformation accepts.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL GetModuleInformation(HANDLE process, HMODULE module, MODULEINFO* information, DWORD size)
{
    if (process != GetCurrentProcess() || information == nullptr || size < sizeof(MODULEINFO))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    const Image* image = FindByBase(module);
    if (image == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    information->lpBaseOfDll = image->base;
    information->SizeOfImage = image->size;
    information->EntryPoint = nullptr;
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size)
{
    std::u16string found;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        const Image* image = FindByBase(module);
        if (image == nullptr)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        // Copied while the lock is held, since the image pointer must not be used after it is
        // released.
        found = image->path;
    }
    if (size == 0 || path == nullptr)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // One unit is kept for the terminator: ten characters fit a size of 11, while a size of 5 gets
    // four and the terminator, returns 4 and sets ERROR_INSUFFICIENT_BUFFER.
    size_t copied = found.size() < size ? found.size() : size - 1;
    std::memcpy(path, found.data(), copied * sizeof(WCHAR));
    path[copied] = 0;
    if (copied < found.size())
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(copied);
}

// Records the look-up and then reports that nothing was found, whatever was asked for.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    auto split = [](LPCWSTR text, std::u16string* named, uintptr_t* id) {
        // Values up to 0xFFFF are integer ids passed in place of a pointer and must not be read as
        // text. A null pointer therefore becomes id 0 with an empty name.
        uintptr_t value = reinterpret_cast<uintptr_t>(text);
        *id = value <= 0xFFFF ? value : 0;
        *named = value <= 0xFFFF ? std::u16string() : std::u16string(text);
    };
    ResourceLookup lookup{module, std::u16string(), 0, std::u16string(), 0};
    split(name, &lookup.name, &lookup.nameId);
    split(type, &lookup.type, &lookup.typeId);
    {
        std::lock_guard<std::mutex> guard(S().lock);
        S().resourceLookups.push_back(lookup);
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

size_t CeCrt::mbstowcs(WCHAR* destination, const char* source, size_t count)
{
    size_t length = std::strlen(source);
    // A null destination asks for the length, which does not include the terminator.
    if (destination == nullptr)
        return length;
    size_t units = length < count ? length : count;
    for (size_t i = 0; i < units; ++i)
        destination[i] = static_cast<WCHAR>(static_cast<unsigned char>(source[i]));
    // The terminator is written only if there is room: "abc" with a count of 4 is terminated, with
    // a count of 3 it is not, and both return 3.
    if (units < count)
        destination[units] = 0;
    return units;
}

void YieldProcessor() { std::this_thread::yield(); }
