// The PE32+ image layout as the kernel host reads mapped images: headers, data directories and
// the export and import tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include <ntddk.h>

// Lays structures over the raw bytes of a 64-bit image in memory, so member order and widths must
// match the format exactly. A reader starts at the image base with IMAGE_DOS_HEADER, adds e_lfanew
// to reach IMAGE_NT_HEADERS64, then indexes DataDirectory to find the export or import table. The
// table fields are mostly offsets from the image base, not pointers. The size assertions stop the
// build if a changed member or padding shifts a layout.
typedef uint64_t ULONGLONG;

constexpr USHORT IMAGE_DOS_SIGNATURE = 0x5A4D;       // "MZ"
constexpr ULONG IMAGE_NT_SIGNATURE = 0x00004550;     // "PE\0\0"
constexpr USHORT IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20B;
constexpr ULONG IMAGE_NUMBEROF_DIRECTORY_ENTRIES = 16;
constexpr ULONG IMAGE_DIRECTORY_ENTRY_EXPORT = 0;
constexpr ULONG IMAGE_DIRECTORY_ENTRY_IMPORT = 1;
// Top bit of a 64-bit lookup entry: set means import by ordinal in the low 16 bits, so
// 0x8000000000000007 is ordinal 7; clear means the offset of an IMAGE_IMPORT_BY_NAME.
constexpr ULONGLONG IMAGE_ORDINAL_FLAG64 = 1ull << 63;

struct IMAGE_DOS_HEADER
{
    USHORT e_magic;
    UCHAR e_reserved[58];
    LONG e_lfanew;  // offset of the NT headers
};
static_assert(sizeof(IMAGE_DOS_HEADER) == 64, "IMAGE_DOS_HEADER");

struct IMAGE_FILE_HEADER
{
    USHORT Machine;
    USHORT NumberOfSections;
    ULONG TimeDateStamp;
    ULONG PointerToSymbolTable;
    ULONG NumberOfSymbols;
    USHORT SizeOfOptionalHeader;
    USHORT Characteristics;
};
static_assert(sizeof(IMAGE_FILE_HEADER) == 20, "IMAGE_FILE_HEADER");

struct IMAGE_DATA_DIRECTORY
{
    ULONG VirtualAddress;
    ULONG Size;
};

struct IMAGE_OPTIONAL_HEADER64
{
    USHORT Magic;
    UCHAR MajorLinkerVersion;
    UCHAR MinorLinkerVersion;
    ULONG SizeOfCode;
    ULONG SizeOfInitializedData;
    ULONG SizeOfUninitializedData;
    ULONG AddressOfEntryPoint;
    ULONG BaseOfCode;
    ULONGLONG ImageBase;
    ULONG SectionAlignment;
    ULONG FileAlignment;
    USHORT MajorOperatingSystemVersion;
    USHORT MinorOperatingSystemVersion;
    USHORT MajorImageVersion;
    USHORT MinorImageVersion;
    USHORT MajorSubsystemVersion;
    USHORT MinorSubsystemVersion;
    ULONG Win32VersionValue;
    ULONG SizeOfImage;
    ULONG SizeOfHeaders;
    ULONG CheckSum;
    USHORT Subsystem;
    USHORT DllCharacteristics;
    ULONGLONG SizeOfStackReserve;
    ULONGLONG SizeOfStackCommit;
    ULONGLONG SizeOfHeapReserve;
    ULONGLONG SizeOfHeapCommit;
    ULONG LoaderFlags;
    // Number of DataDirectory entries present; an index must be below it.
    ULONG NumberOfRvaAndSizes;
    IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
};
static_assert(sizeof(IMAGE_OPTIONAL_HEADER64) == 240, "IMAGE_OPTIONAL_HEADER64");

struct IMAGE_NT_HEADERS64
{
    ULONG Signature;
    IMAGE_FILE_HEADER FileHeader;
    IMAGE_OPTIONAL_HEADER64 OptionalHeader;
};
// 4 + 20 + 240: the optional header starts at offset 24, a multiple of 8, so no padding appears.
static_assert(sizeof(IMAGE_NT_HEADERS64) == 264, "IMAGE_NT_HEADERS64");

struct IMAGE_EXPORT_DIRECTORY
{
    ULONG Characteristics;
    ULONG TimeDateStamp;
    USHORT MajorVersion;
    USHORT MinorVersion;
    ULONG Name;
    // Subtracted from an ordinal to index the functions: with Base 5, ordinal 7 is index 2.
    ULONG Base;
    ULONG NumberOfFunctions;
    ULONG NumberOfNames;
    ULONG AddressOfFunctions;     // ULONG per function
    ULONG AddressOfNames;         // ULONG per name
    ULONG AddressOfNameOrdinals;  // USHORT per name: index into the functions
};
static_assert(sizeof(IMAGE_EXPORT_DIRECTORY) == 40, "IMAGE_EXPORT_DIRECTORY");

struct IMAGE_IMPORT_DESCRIPTOR
{
    ULONG OriginalFirstThunk;  // the import lookup table
    ULONG TimeDateStamp;
    ULONG ForwarderChain;
    ULONG Name;
    ULONG FirstThunk;  // the import-address table
};
static_assert(sizeof(IMAGE_IMPORT_DESCRIPTOR) == 20, "IMAGE_IMPORT_DESCRIPTOR");

// A hint, then the zero-terminated name.
struct IMAGE_IMPORT_BY_NAME
{
    // Name runs on past its one declared char, so sizeof does not give an entry's length.
    USHORT Hint;
    char Name[1];
};
