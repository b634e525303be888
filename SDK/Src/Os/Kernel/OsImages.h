// Loaded images of the kernel: the driver's own image first, then the system's list of loaded
// kernel images, and lookups of exports and imports inside a mapped image. The list lookups
// use paged pool and run at passive level only; a lookup that finds nothing leaves its outputs
// untouched.
#pragma once

#include <cstdint>

// What the driver entry records about the driver's own image; empty until then and again after
// unload.
struct OsDriverImageRecord
{
    const char* name;       // the driver name copy
    const char* imagePath;  // the image path, "" when none could be read
    void* start;            // from the driver object
    uint32_t size;
};
extern OsDriverImageRecord OsDriverImage;

// 1 when the driver has an image path (copied only when shorter than the length), 0 for a null
// buffer, a zero length or no path.
uint32_t OsGetOwnImagePath(char* buffer, uint32_t length);
// The driver name into the buffer (when a buffer and a length are given: bounded, with a zero
// in the last byte); base and size when asked. Always 1.
uint32_t OsGetOwnModuleInfo(char* nameBuffer, uint32_t length, void** base, uint32_t* size);
void* OsGetOwnImageBase();
// OsGetOwnModuleInfo, then OsGetOwnImagePath when a path buffer and a length are given. Always 1.
uint32_t OsGetOwnModuleInfoAndPath(char* nameBuffer, uint32_t length, void** base, uint32_t* size, char* pathBuffer,
                                   uint32_t pathLength);

// The system list, asked up to three times while it grows between the calls.
bool OsFindLoadedModule(const char* name, uint64_t* base, uint32_t* size);
void* OsGetLoadedModuleBase(const char* name);
// A new paged block (tag OS_POOL_TAG) holding the list (RTL_PROCESS_MODULES), or null; the
// caller frees it.
void* OsQueryLoadedModules();

// Inside a mapped PE32+ image; the image's own addresses are trusted. A forwarded export is
// never answered; names compare exactly.
void* OsFindImageExport(void* image, const char* name);
// The address of the import-address-table slot of the function, looked up in the first import
// descriptor of that image name; imports by ordinal are passed over.
void* OsFindImageImport(void* image, const char* imageName, const char* functionName);
