#include <gtest/gtest.h>

#include <dlfcn.h>
#include <time.h>

#include <cstring>
#include <string>

#include <HcOsSys.h>
#include "HcOsSysControl.h"
#include "HcTestSupport.h"

using namespace HcPlatform;

namespace
{
// Registered during static initialisation, before main runs the tests; the test main calls it at
// the end of each one.
CProcessResetRegistrar registrar(OsSysReset);

TEST(OsSysMemory, BlocksAreTrackedFilledAndGivenBack)
{
    // Taken as a baseline, so blocks alive before the test do not matter.
    size_t live = OsSysLedger().LiveCount();
    uint8_t* block = static_cast<uint8_t*>(HcMemAllocate(24, "file.cpp", 17));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(block[i], OS_SYS_NEW_FILL);
    EXPECT_EQ(OsSysLedger().LiveCount(), live + 1);
    auto calls = OsSysAllocateCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].size, 24u);
    EXPECT_STREQ(calls[0].sourceText, "file.cpp");
    EXPECT_EQ(calls[0].line, 17u);
    HcMemFree(block);
    HcMemFree(nullptr);
    EXPECT_EQ(OsSysLedger().LiveCount(), live);
    // The null free is logged as well, hence two entries for one block.
    EXPECT_EQ(OsSysFreeCalls().size(), 2u);

    // Counting starts anew here: the next call succeeds and the one after it fails, though one
    // allocation was already made.
    OsSysLedger().FailNthCall(2);
    void* first = HcMemAllocate(8, nullptr, 0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(HcMemAllocate(8, nullptr, 0), nullptr);
    HcMemFree(first);
    // Adding the block header to this size would wrap, so it must be refused.
    EXPECT_EQ(HcMemAllocate(UINT64_MAX, nullptr, 0), nullptr);
}

TEST(OsSysTime, TheClockCountsHundredNanosecondsSince1601)
{
    time_t before = time(nullptr);
    uint64_t now = 0;
    OsQuerySystemTime(&now);
    time_t after = time(nullptr);
    const uint64_t epoch = 11644473600ull * 10000000ull;
    EXPECT_GE(now, epoch + static_cast<uint64_t>(before) * 10000000ull);
    // time() drops the fraction, so the clock may read almost a second past it; hence the + 1 and
    // the strict bound.
    EXPECT_LT(now, epoch + (static_cast<uint64_t>(after) + 1) * 10000000ull);

    OsSysSetSystemTime(0x01D0000000000000ull);
    OsQuerySystemTime(&now);
    EXPECT_EQ(now, 0x01D0000000000000ull);
    OsQuerySystemTime(nullptr);
}

TEST(OsSysImages, ATableEntryIsAnsweredAsSet)
{
    void* base = reinterpret_cast<void*>(0x7F0000300000ull);
    OsSysSetImage("HcFilter.hmx", base, 0x1000, "/images/HcFilter.hmx");
    EXPECT_EQ(OsGetModuleInfo("Unknown.hmx", nullptr, nullptr, 0), nullptr);

    uint32_t size = 0;
    char path[64];
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(OsGetModuleInfo("hcfilter.HMX", &size, path, sizeof path), base);
    EXPECT_EQ(size, 0x1000u);
    EXPECT_STREQ(path, "/images/HcFilter.hmx");
    EXPECT_EQ(path[sizeof path - 1], 'x');   // only the text and its zero are written

    // The size only when asked; the path cut to the buffer, or left alone without length.
    EXPECT_EQ(OsGetModuleInfo("HcFilter.hmx", nullptr, path, 4), base);
    // Three characters and the zero fill the four bytes, so the comparison takes in the zero.
    EXPECT_EQ(std::string(path, 4), std::string("/im") + '\0');
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(OsGetModuleInfo("HcFilter.hmx", &size, path, 0), base);
    EXPECT_EQ(path[0], 'x');

    OsSysHideImage("HcFilter.hmx");
    // A marker that a failed lookup must leave as it is.
    size = 5;
    EXPECT_EQ(OsGetModuleInfo("HcFilter.hmx", &size, path, sizeof path), nullptr);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(OsGetModuleInfo(nullptr, &size, path, sizeof path), nullptr);
}

TEST(OsSysImages, ALoadedSharedObjectIsFoundByItsFileName)
{
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&OsGetModuleInfo), &info), 0);
    uint32_t size = 0;
    char path[4096];
    void* base = OsGetModuleInfo("LIBHCOSSYS.so", &size, path, sizeof path);
    EXPECT_EQ(base, info.dli_fbase);
    EXPECT_GT(size, 0u);
    // The function lies inside the span the lookup answers.
    uintptr_t function = reinterpret_cast<uintptr_t>(&OsGetModuleInfo);
    EXPECT_GE(function, reinterpret_cast<uintptr_t>(base));
    EXPECT_LT(function, reinterpret_cast<uintptr_t>(base) + size);
    std::string text = path;
    // 13 is the length of libHcOsSys.so; a shorter path would make the substr position wrap.
    ASSERT_GE(text.size(), 13u);
    EXPECT_EQ(text.substr(text.size() - 13), "libHcOsSys.so");
    EXPECT_EQ(text[0], '/');
}

}  // namespace
