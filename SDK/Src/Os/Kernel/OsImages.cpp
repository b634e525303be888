/*
 * Answers where a kernel image lies in memory and what it exports or imports. One source is the
 * OsDriverImage record of the driver's own image, the other a snapshot of the system module list,
 * taken anew for each lookup. A list lookup probes for the size, allocates a paged block, queries
 * into it, searches by file name, copies the results out and then frees the block. OsGetModuleInfo
 * tries the own record first and queries the list once, while the other list calls go through
 * QueryList and its retries. The export and import lookups use neither source: they walk the PE
 * tables from the base address they are given.
 */
#include "OsImages.h"

#include <cstring>

#include <ntddk.h>
#include <ntimage.h>
#include "HcOs.h"
#include "OsMem.h"

OsDriverImageRecord OsDriverImage = {nullptr, nullptr, nullptr, 0};

namespace
{
constexpr int kListTries = 3;
// The size of the path array inside a list entry; it bounds reads of a path that might lack a
// terminator.
constexpr size_t kPathBytes = sizeof(RTL_PROCESS_MODULE_INFORMATION::FullPathName);

// Folds ASCII letters only, without any locale; other bytes must be identical to match.
char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Does not stop at a zero byte, so both texts must hold at least count bytes; the callers compare
// the lengths first.
bool EqualIgnoringCase(const char* a, const char* b, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

// At most length - 1 bytes of the text, the rest of the buffer zeroed, a zero in the last byte.
void CopyBounded(char* buffer, uint64_t length, const char* text, size_t textMax)
{
    // Length must be at least 1, or length - 1 below would wrap; the callers check this. With
    // length 4 and text "abcdef", four bytes are copied and the last is then overwritten, leaving
    // "abc". With length 8 and text "abc", three bytes are copied and five zeroed.
    size_t textLength = strnlen(text, textMax);
    uint64_t copied = textLength < length ? textLength : length;
    std::memcpy(buffer, text, static_cast<size_t>(copied));
    std::memset(buffer + copied, 0, static_cast<size_t>(length - copied));
    buffer[length - 1] = 0;
}

// Caps instead of cutting off the high bits: a length of 0x100000000 would otherwise become 0,
// which OsGetOwnImagePath takes as no buffer at all.
uint32_t BoundTo32(uint64_t length) { return length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length); }

bool FileNameMatches(const RTL_PROCESS_MODULE_INFORMATION& entry, const char* name, size_t nameLength)
{
    // An offset outside the path array leaves no file name to read, so the entry counts as having
    // an empty one. The check also keeps the subtraction below from wrapping.
    if (entry.OffsetToFileName >= kPathBytes)
        return nameLength == 0;
    const char* fileName = reinterpret_cast<const char*>(entry.FullPathName) + entry.OffsetToFileName;
    size_t fileNameLength = strnlen(fileName, kPathBytes - entry.OffsetToFileName);
    // Equal lengths are required before the bytes are compared, so a name that is merely a prefix
    // of the file name does not match.
    return fileNameLength == nameLength && EqualIgnoringCase(fileName, name, nameLength);
}

// The first entry with that file name, within the bytes the system filled.
const RTL_PROCESS_MODULE_INFORMATION* FindEntry(const void* list, ULONG listBytes, const char* name)
{
    const RTL_PROCESS_MODULES* modules = static_cast<const RTL_PROCESS_MODULES*>(list);
    // The number of whole entries that fit in the block, so a larger NumberOfModules cannot lead
    // the search past its end. With an 8-byte list header and 296-byte entries, 700 bytes give
    // (700 - 8) / 296 = 2. The block must be at least as large as the list header or the
    // subtraction wraps; both callers check that before they allocate.
    uint64_t room = (listBytes - offsetof(RTL_PROCESS_MODULES, Modules)) / sizeof(RTL_PROCESS_MODULE_INFORMATION);
    uint64_t count = modules->NumberOfModules < room ? modules->NumberOfModules : room;
    size_t nameLength = std::strlen(name);
    for (uint64_t i = 0; i < count; ++i)
        if (FileNameMatches(modules->Modules[i], name, nameLength))
            return &modules->Modules[i];
    return nullptr;
}

void FreeList(void* list) { ExFreePoolWithTag(list, OS_POOL_TAG); }

// The list size the system reports for an empty buffer.
ULONG ProbeListSize()
{
    // Starts at 0 so that a call which reports nothing yields a size the callers reject as too
    // small for a list header.
    ULONG size = 0;
    ZwQuerySystemInformation(SystemModuleInformation, nullptr, 0, &size);
    return size;
}

// The list in a new paged block, with its size; null after three tries or without memory.
void* QueryList(ULONG* listBytes)
{
    ULONG size = ProbeListSize();
    for (int attempt = 0; attempt < kListTries; ++attempt)
    {
        if (size < offsetof(RTL_PROCESS_MODULES, Modules))
            return nullptr;
        void* list = ExAllocatePoolWithTag(PagedPool, size, OS_POOL_TAG);
        if (list == nullptr)
            return nullptr;
        ULONG reported = 0;
        if (NT_SUCCESS(ZwQuerySystemInformation(SystemModuleInformation, list, size, &reported)))
        {
            *listBytes = size;
            return list;
        }
        FreeList(list);
        // A retry makes sense only when the system asks for more than it was given, because
        // modules were loaded since the probe. Any other failure would recur with the same size,
        // so the loop gives up.
        if (reported <= size)
            return nullptr;
        size = reported;
    }
    return nullptr;
}

// The driver's own image when the path in the buffer ends with the name; the text must end
// inside the buffer, so its terminator is never read past the length.
bool IsOwnImage(const char* pathBuffer, uint64_t bufferLength, const char* name, size_t nameLength)
{
    size_t measured = strnlen(pathBuffer, static_cast<size_t>(bufferLength));
    // The path must be at least two bytes longer than the name, which keeps the start of the
    // comparison inside the buffer. For the path "\A\b.sys" (8 bytes) and the name "b.sys" (5), 8
    // exceeds 6 and the comparison starts at offset 3.
    if (measured >= bufferLength || measured <= nameLength + 1)
        return false;
    return EqualIgnoringCase(pathBuffer + measured - nameLength, name, nameLength);
}

// Copies the bytes out because offsets taken from an image need not be aligned for T.
template <class T>
T ReadAt(const uint8_t* image, uint64_t offset)
{
    T value;
    std::memcpy(&value, image + offset, sizeof value);
    return value;
}

// In a PE32+ image the directories begin 0x88 bytes after the start of the NT headers and take 8
// bytes each. With e_lfanew 0xF8, the export directory (index 0) is at 0x180 and the import
// directory (index 1) at 0x188.
IMAGE_DATA_DIRECTORY DirectoryOf(const uint8_t* image, ULONG index)
{
    LONG headers = ReadAt<IMAGE_DOS_HEADER>(image, 0).e_lfanew;
    uint64_t at = static_cast<uint64_t>(headers) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                  offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) + index * sizeof(IMAGE_DATA_DIRECTORY);
    return ReadAt<IMAGE_DATA_DIRECTORY>(image, at);
}

const char* TextAt(const uint8_t* image, uint64_t offset) { return reinterpret_cast<const char*>(image + offset); }
}  // namespace

uint32_t OsGetOwnImagePath(char* buffer, uint32_t length)
{
    const char* path = OsDriverImage.imagePath;
    if (buffer == nullptr || length == 0 || path == nullptr || path[0] == 0)
        return 0;
    size_t pathLength = std::strlen(path);
    // The strict comparison leaves room for the terminator, which is copied along: a path of 10
    // characters needs a length of 11. A longer path is not cut short; the buffer stays as it was
    // and the result is still 1.
    if (pathLength < length)
        std::memcpy(buffer, path, pathLength + 1);
    return 1;
}

uint32_t OsGetOwnModuleInfo(char* nameBuffer, uint32_t length, void** base, uint32_t* size)
{
    if (nameBuffer != nullptr && length != 0)
    {
        // Before the record is filled the name is null; the empty text keeps strlen off a null
        // pointer and zeroes the buffer.
        const char* name = OsDriverImage.name != nullptr ? OsDriverImage.name : "";
        CopyBounded(nameBuffer, length, name, std::strlen(name));
    }
    if (base != nullptr)
        *base = OsDriverImage.start;
    if (size != nullptr)
        *size = OsDriverImage.size;
    return 1;
}

void* OsGetOwnImageBase() { return OsDriverImage.start; }

uint32_t OsGetOwnModuleInfoAndPath(char* nameBuffer, uint32_t length, void** base, uint32_t* size, char* pathBuffer,
                                   uint32_t pathLength)
{
    OsGetOwnModuleInfo(nameBuffer, length, base, size);
    if (pathBuffer != nullptr && pathLength != 0)
        OsGetOwnImagePath(pathBuffer, pathLength);
    return 1;
}

void* OsGetModuleInfo(const char* imageName, uint32_t* size, char* pathBuffer, uint64_t bufferLength)
{
    if (imageName == nullptr)
        return nullptr;
    size_t nameLength = std::strlen(imageName);
    // The own image is recognised by its path text in the caller's buffer, so without a path
    // buffer the own-image step cannot match and the system list decides.
    bool withPath = pathBuffer != nullptr && bufferLength != 0;
    // The limit keeps nameLength + 1 within the 32-bit length passed below. If the block cannot be
    // had, the own-image step is skipped and the search goes on with the list.
    void* nameCopy = nameLength < 0xFFFFFFFFu ? ExAllocatePoolWithTag(PagedPool, nameLength + 1, OS_POOL_TAG) : nullptr;
    if (nameCopy != nullptr)
    {
        void* ownBase = nullptr;
        uint32_t ownSize = 0;
        OsGetOwnModuleInfo(static_cast<char*>(nameCopy), static_cast<uint32_t>(nameLength + 1), &ownBase, &ownSize);
        bool own = false;
        if (withPath)
        {
            OsGetOwnImagePath(pathBuffer, BoundTo32(bufferLength));
            own = IsOwnImage(pathBuffer, bufferLength, imageName, nameLength);
        }
        ExFreePoolWithTag(nameCopy, OS_POOL_TAG);
        if (own)
        {
            if (size != nullptr)
                *size = ownSize;
            return ownBase;
        }
    }

    ULONG listBytes = ProbeListSize();
    if (listBytes < offsetof(RTL_PROCESS_MODULES, Modules))
        return nullptr;
    void* list = ExAllocatePoolWithTag(PagedPool, listBytes, OS_POOL_TAG);
    if (list == nullptr)
        return nullptr;
    void* base = nullptr;
    ULONG reported = 0;
    // There is no second attempt here: if the list outgrows the block between the probe and this
    // call, the query fails and the result is null.
    if (NT_SUCCESS(ZwQuerySystemInformation(SystemModuleInformation, list, listBytes, &reported)))
    {
        const RTL_PROCESS_MODULE_INFORMATION* entry = FindEntry(list, listBytes, imageName);
        if (entry != nullptr)
        {
            // The entry points into the list block, so everything wanted from it is copied out
            // before FreeList.
            base = entry->ImageBase;
            if (size != nullptr)
                *size = entry->ImageSize;
            if (withPath)
                CopyBounded(pathBuffer, bufferLength, reinterpret_cast<const char*>(entry->FullPathName), kPathBytes);
        }
    }
    FreeList(list);
    return base;
}

bool OsFindLoadedModule(const char* name, uint64_t* base, uint32_t* size)
{
    if (name == nullptr)
        return false;
    ULONG listBytes = 0;
    void* list = QueryList(&listBytes);
    if (list == nullptr)
        return false;
    const RTL_PROCESS_MODULE_INFORMATION* entry = FindEntry(list, listBytes, name);
    if (entry != nullptr)
    {
        if (base != nullptr)
            *base = reinterpret_cast<uintptr_t>(entry->ImageBase);
        if (size != nullptr)
            *size = entry->ImageSize;
    }
    FreeList(list);
    // The list is already freed here; the pointer is only compared with null, not followed.
    return entry != nullptr;
}

void* OsGetLoadedModuleBase(const char* name)
{
    uint64_t base = 0;
    return OsFindLoadedModule(name, &base, nullptr) ? reinterpret_cast<void*>(static_cast<uintptr_t>(base)) : nullptr;
}

void* OsQueryLoadedModules()
{
    ULONG listBytes = 0;
    // The size of the block is not handed on, so the caller has NumberOfModules in the list itself
    // to go by.
    return QueryList(&listBytes);
}

void* OsFindImageExport(void* image, const char* name)
{
    if (image == nullptr || name == nullptr)
        return nullptr;
    const uint8_t* bytes = static_cast<const uint8_t*>(image);
    IMAGE_DATA_DIRECTORY directory = DirectoryOf(bytes, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (directory.VirtualAddress == 0)
        return nullptr;
    IMAGE_EXPORT_DIRECTORY exports = ReadAt<IMAGE_EXPORT_DIRECTORY>(bytes, directory.VirtualAddress);
    // Summed in 64 bits so that a directory near the top of the 32-bit range does not wrap.
    uint64_t directoryEnd = static_cast<uint64_t>(directory.VirtualAddress) + directory.Size;
    for (ULONG i = 0; i < exports.NumberOfNames; ++i)
    {
        // The name and ordinal tables run in parallel, and the ordinal entry is a direct index
        // into the function table, without the export base. If name 3 has ordinal entry 7, its
        // function offset is read at AddressOfFunctions + 28.
        USHORT ordinal = ReadAt<USHORT>(bytes, exports.AddressOfNameOrdinals + static_cast<uint64_t>(i) * 2);
        ULONG function = ReadAt<ULONG>(bytes, exports.AddressOfFunctions + static_cast<uint64_t>(ordinal) * 4);
        // An offset that falls inside the export directory itself points to a forwarder text, not
        // to code, so the name is passed over.
        if (function >= directory.VirtualAddress && function < directoryEnd)
            continue;
        ULONG nameAt = ReadAt<ULONG>(bytes, exports.AddressOfNames + static_cast<uint64_t>(i) * 4);
        // A linear scan, which does not depend on the name table being sorted.
        if (std::strcmp(TextAt(bytes, nameAt), name) == 0)
            return static_cast<uint8_t*>(image) + function;
    }
    return nullptr;
}

void* OsFindImageImport(void* image, const char* imageName, const char* functionName)
{
    if (image == nullptr || imageName == nullptr || functionName == nullptr)
        return nullptr;
    const uint8_t* bytes = static_cast<const uint8_t*>(image);
    IMAGE_DATA_DIRECTORY directory = DirectoryOf(bytes, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (directory.VirtualAddress == 0)
        return nullptr;
    for (uint64_t at = directory.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR))
    {
        IMAGE_IMPORT_DESCRIPTOR descriptor = ReadAt<IMAGE_IMPORT_DESCRIPTOR>(bytes, at);
        // The walk ends at the descriptor with both fields zero; the size in the directory entry
        // is not consulted.
        if (descriptor.Name == 0 && descriptor.TimeDateStamp == 0)
            return nullptr;
        // Unlike the list lookups, this comparison is case-sensitive: "HAL.dll" does not match
        // "hal.dll".
        if (std::strcmp(TextAt(bytes, descriptor.Name), imageName) != 0)
            continue;
        for (uint64_t slot = 0;; ++slot)
        {
            // Names are read from the lookup table, since the loader overwrites the address table
            // with resolved addresses. Both tables use the same index in 8-byte steps, so a match
            // at slot 2 answers FirstThunk + 16.
            ULONGLONG lookup = ReadAt<ULONGLONG>(bytes, descriptor.OriginalFirstThunk + slot * 8);
            // The end of this descriptor's table ends the whole search; a later descriptor with
            // the same image name is not tried.
            if (lookup == 0)
                return nullptr;
            if ((lookup & IMAGE_ORDINAL_FLAG64) != 0)
                continue;
            // The lookup value is the offset of a 2-byte hint followed by the name, so the text
            // starts past the hint.
            const char* name = TextAt(bytes, static_cast<ULONG>(lookup) + offsetof(IMAGE_IMPORT_BY_NAME, Name));
            if (std::strcmp(name, functionName) == 0)
                return static_cast<uint8_t*>(image) + descriptor.FirstThunk + slot * 8;
        }
    }
}
