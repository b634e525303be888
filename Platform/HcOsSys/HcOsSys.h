// Stand-in of the runtime OS's system library as an image that imports from it sees it: the
// memory, system time and loaded-image functions, exported by libHcOsSys.so. Test controls are
// in HcOsSysControl.h.
#pragma once

#include <cstdint>

// A block of at least size bytes, or null; contents undefined.
void* HcMemAllocate(uint64_t size, const char* sourceText, uint32_t line);
// Gives a block of HcMemAllocate back; null is ignored.
void HcMemFree(void* block);
// The system time in 100 ns units since 1601-01-01 UTC. A null pointer is left alone.
void OsQuerySystemTime(uint64_t* time);
// Load address of the loaded image with that file name (case ignored), or null; its size and
// full path (at most length - 1 characters and a zero) when asked for.
void* OsGetModuleInfo(const char* imageName, uint32_t* size, char* pathBuffer, uint64_t bufferLength);
