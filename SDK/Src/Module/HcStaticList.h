// Start-up and exit list of the image's static objects. The images do not rely on the C++
// runtime's static construction: their entry code runs the initialiser table and their unload
// code the exit list, in reverse order of registration.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void (*HcStaticFunction)();

constexpr int32_t HC_STATIC_LIST_SIZE = 64;

// The image's initialiser table, in image order; null entries are skipped. An image sets it
// before its entry code calls RunStaticInitializers.
extern const HcStaticFunction* StaticInitializerTable;
extern size_t StaticInitializerCount;

bool RunStaticInitializers();
// 0 when stored; -1 (counted as overflow and reported) for a null function or a full list.
int32_t RegisterStaticDestructor(HcStaticFunction destructor);
uint32_t GetStaticOverflowCount();
void RunStaticDestructors();
// Entries in use, for tests of the list itself.
int32_t GetStaticDestructorCount();
