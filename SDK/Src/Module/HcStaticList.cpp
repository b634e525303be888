/*
 * Calls the image's initialiser table at start-up and keeps a fixed list of destructors for the
 * exit. RunStaticInitializers empties that list before it walks the table, so what is registered
 * afterwards stays until RunStaticDestructors calls it, newest first. The list and its counts are
 * shared by these functions without a lock.
 */
#include "HcStaticList.h"

#include <cinttypes>
#include <cstdio>

#include "HcOs.h"

const HcStaticFunction* StaticInitializerTable = nullptr;
size_t StaticInitializerCount = 0;

namespace
{
HcStaticFunction ExitList[HC_STATIC_LIST_SIZE];
int32_t ExitCount = 0;
uint32_t OverflowCount = 0;
}  // namespace

bool RunStaticInitializers()
{
    // Must come before the table runs: an initialiser may register a destructor, and clearing
    // later would drop it.
    ExitCount = 0;
    OverflowCount = 0;
    for (HcStaticFunction& entry : ExitList)
        entry = nullptr;
    for (size_t i = 0; i < StaticInitializerCount; ++i)
    {
        if (StaticInitializerTable[i] != nullptr)
            StaticInitializerTable[i]();
    }
    return true;
}

int32_t RegisterStaticDestructor(HcStaticFunction destructor)
{
    if (ExitCount < HC_STATIC_LIST_SIZE && destructor != nullptr)
    {
        ExitList[ExitCount++] = destructor;
        return 0;
    }
    ++OverflowCount;
    char text[200];
    std::snprintf(text, sizeof text,
                  "Halcyra: Caution! Too many static instances. Number of static objects exceeds #%i. Destructor at "
                  "address 0x%016" PRIXPTR " will not be called on shutdown!\n",
                  HC_STATIC_LIST_SIZE, reinterpret_cast<uintptr_t>(destructor));
    OsDebugOutput(text);
    return -1;
}

uint32_t GetStaticOverflowCount() { return OverflowCount; }

int32_t GetStaticDestructorCount() { return ExitCount; }

void RunStaticDestructors()
{
    for (int32_t i = ExitCount - 1; i >= 0; --i)
    {
        if (ExitList[i] != nullptr)
            ExitList[i]();
    }
    OverflowCount = 0;
    // With the count at 0, a second call runs nothing.
    ExitCount = 0;
}
