// The CE stand-in itself: heap ledger, sync objects, critical sections, time, texts, loader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "HcCeControl.h"
#include "HcTestSupport.h"
#include "StandInTestSupport.h"

namespace Ce = HcPlatform::Ce;
using StandInTest::CCaptureFaults;

namespace
{
HcPlatform::CProcessResetRegistrar resetStandIn(Ce::Reset);

// Looks for a part of a fault text, so that a test needs only the telling words and not the full
// message. An empty list gives false.
bool Contains(const std::vector<std::string>& faults, const std::string& part)
{
    for (const std::string& fault : faults)
        if (fault.find(part) != std::string::npos)
            return true;
    return false;
}

TEST(CeStandInHeap, BlocksAreTaggedFilledAndMovedByRealloc)
{
    uint8_t* block = static_cast<uint8_t*>(CeCrt::malloc(4));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(Ce::HeapLedger().IsLive(block));
    EXPECT_EQ(block[3], Ce::HEAP_NEW_FILL);
    std::memcpy(block, "abcd", 4);

    uint8_t* grown = static_cast<uint8_t*>(CeCrt::realloc(block, 6));
    ASSERT_NE(grown, nullptr);
    // Growing gives a new address, so a caller that kept the old pointer would hold a block the
    // ledger no longer counts as live. The 4 old bytes are carried over.
    EXPECT_NE(grown, block);
    EXPECT_EQ(std::memcmp(grown, "abcd", 4), 0);
    EXPECT_EQ(Ce::HeapBlockSize(grown), 6u);
    EXPECT_FALSE(Ce::HeapLedger().IsLive(block));

    // A failing realloc keeps the block; realloc to 0 frees it.
    Ce::HeapLedger().FailNthCall(1);
    // The injection hits the next heap call and is then used up. Both this call and the realloc to
    // 0 return null, so only the ledger tells a failure, which keeps the block, from a free.
    EXPECT_EQ(CeCrt::realloc(grown, 100), nullptr);
    EXPECT_TRUE(Ce::HeapLedger().IsLive(grown));
    EXPECT_EQ(CeCrt::realloc(grown, 0), nullptr);
    EXPECT_EQ(Ce::HeapLedger().LiveCount(), 0u);
    CeCrt::free(nullptr);
}

TEST(CeStandInHeap, ZeroBytesGiveABlockAndOversizedRequestsAreFaults)
{
    // A request for 0 bytes still gives a block of its own, which has to be freed like another.
    void* empty = CeCrt::malloc(0);
    EXPECT_NE(empty, nullptr);
    CeCrt::free(empty);

    // Only a 64-bit size can ask for more than the heap holds.
    const uint64_t oversized = 0x100000000ull;
    // With a 32-bit size_t the cast would cut 0x100000000 down to 0 and ask for an empty block, so
    // the check is skipped there.
    if (oversized <= SIZE_MAX)
    {
        CCaptureFaults capture;
        EXPECT_EQ(CeCrt::malloc(static_cast<size_t>(oversized)), nullptr);
        EXPECT_TRUE(Contains(capture.faults, "32-bit heap"));
    }
}

TEST(CeStandInSync, NamedEventsAreSharedAndTimedWaitsAnswerAtOnce)
{
    HANDLE first = CreateEventW(nullptr, FALSE, FALSE, u"W32Evt_Shared");
    // A creation returns a handle whether the event is new or already there; the last error is
    // what tells the two apart.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateEventW(nullptr, TRUE, TRUE, u"W32Evt_Shared");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_NE(first, second);
    EXPECT_EQ(Ce::NamedEventHandleCount(u"W32Evt_Shared"), 2u);

    // The second creation opened the first event: auto reset, not signalled.
    auto start = std::chrono::steady_clock::now();
    // Without a timed wait limit, a wait with a timeout on an unsignalled object answers at once;
    // the one second bound below shows that the 5000 ms were not spent.
    EXPECT_EQ(WaitForSingleObject(second, 5000), WAIT_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(SetEvent(first));
    // Set through one handle and taken through the other: this wait resets the shared event, so
    // the next one finds nothing.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);

    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // A manual reset event stays signalled through both waits, until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(first));
    // Each creation with a name is listed, including the one that opened an existing event; the
    // unnamed event is not.
    EXPECT_EQ(Ce::EventNamesAsked(), (std::vector<std::u16string>{u"W32Evt_Shared", u"W32Evt_Shared"}));
    // Three waits on the shared event, three on the manual one and the failed wait on the closed
    // handle make 7.
    EXPECT_EQ(Ce::Waits().size(), 7u);
}

TEST(CeStandInSync, AnInfiniteWaitBlocksUntilAnotherThreadSetsTheEvent)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
        done = true;
    });
    // Gives the waiter time to come back too early, should the wait not block.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    SetEvent(event);
    waiter.join();
    EXPECT_TRUE(done.load());
    // The released wait took the signal, as the event resets itself.
    EXPECT_FALSE(Ce::IsEventSignalled(event));
    CloseHandle(event);
}

TEST(CeStandInSync, MutexesRecurseRefuseStrangersAndAreAbandonedByAnEndingOwner)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    // The owner gets the mutex again without blocking, but each wait needs its own release: after
    // two releases the third is refused.
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    std::thread stranger([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, 10), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(mutex));
        // Asked inside the thread whose call failed, as the last error belongs to the calling
        // thread.
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    });
    stranger.join();
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));

    std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0); });
    // The join makes sure the owner has ended while still holding the mutex. The next wait reports
    // the abandonment but also grants ownership, so one release is due.
    owner.join();
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(CeStandInSync, ResetReportsHandlesLeftOpen)
{
    // The handle is dropped on purpose, so that the reset finds it open and names the event in its
    // fault.
    CreateEventW(nullptr, FALSE, FALSE, u"Forgotten");
    CCaptureFaults capture;
    Ce::Reset();
    EXPECT_TRUE(Contains(capture.faults, "Forgotten"));
    EXPECT_EQ(Ce::OpenHandleCount(), 0u);
}

TEST(CeStandInSync, CriticalSectionsRecurseAndExcludeOtherThreads)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    EXPECT_TRUE(Ce::IsCriticalSectionHeldByCaller(&section));
    std::atomic<bool> entered{false};
    std::thread other([&] {
        EnterCriticalSection(&section);
        entered = true;
        LeaveCriticalSection(&section);
    });
    // The section was entered twice, so this first leave must not let the other thread in; the
    // second one does.
    LeaveCriticalSection(&section);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered.load());
    LeaveCriticalSection(&section);
    other.join();
    EXPECT_TRUE(entered.load());
    // Entries are totalled and leaves do not lower the number: two from this thread and one from
    // the other. It is read before the deletion ends the section's life.
    EXPECT_EQ(Ce::CriticalSectionEntries(&section), 3u);
    DeleteCriticalSection(&section);
    EXPECT_FALSE(Ce::IsCriticalSectionLive(&section));

    CCaptureFaults capture;
    EnterCriticalSection(&section);
    EXPECT_TRUE(Contains(capture.faults, "not initialised"));
}

TEST(CeStandInSync, LeavingASectionNotHeldIsAFault)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    {
        CCaptureFaults capture;
        LeaveCriticalSection(&section);
        EXPECT_TRUE(Contains(capture.faults, "does not hold"));
    }
    DeleteCriticalSection(&section);
}

// A calendar time and the same instant as a FILETIME count, in units of 100 ns since the start of
// 1601.
struct CalendarRow
{
    SYSTEMTIME time;
    uint64_t fileTime;
};

TEST(CeStandInTime, CalendarConversionsMatchKnownInstants)
{
    // The third field is the day of the week, with Sunday as 0. The 1970 row is 134774 days after
    // 1601, times 864000000000 units a day. The 2000 row falls on a leap day.
    const CalendarRow rows[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
        {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ull},
        {{2026, 12, 4, 31, 23, 59, 59, 999}, 134432351999990000ull},
    };
    for (const CalendarRow& row : rows)
    {
        FILETIME converted{};
        ASSERT_TRUE(SystemTimeToFileTime(&row.time, &converted));
        EXPECT_EQ((uint64_t(converted.dwHighDateTime) << 32) | converted.dwLowDateTime, row.fileTime);
        if (row.fileTime == 0)
            continue;  // a set time of 0 means the clock
        Ce::SetSystemTime(row.fileTime);
        SYSTEMTIME now{};
        GetSystemTime(&now);
        // SYSTEMTIME is eight 16-bit fields without padding, so comparing bytes compares every
        // field, including the weekday that the clock must work out itself.
        EXPECT_EQ(std::memcmp(&now, &row.time, sizeof now), 0) << row.time.wYear;
    }
    // 2001 is not a leap year, so 29 February is refused.
    SYSTEMTIME bad = {2001, 2, 0, 29, 0, 0, 0, 0};
    FILETIME unused;
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &unused));
    Ce::FailSystemTimeConversion(true);
    // This row converted well above; only the injection makes it fail.
    EXPECT_FALSE(SystemTimeToFileTime(&rows[1].time, &unused));
}

TEST(CeStandInTime, CountersFollowTheirInjections)
{
    // The highest 32-bit value, the last one before a tick count wraps to 0.
    Ce::SetTickCount(0xFFFFFFFFu);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu);
    Ce::SetPerformanceFrequency(24000000);
    // Only the second query fails: the first and third succeed, and all three are counted.
    Ce::FailPerformanceFrequency(2);
    LARGE_INTEGER value;
    EXPECT_TRUE(QueryPerformanceFrequency(&value));
    EXPECT_EQ(value.QuadPart, 24000000);
    EXPECT_FALSE(QueryPerformanceFrequency(&value));
    EXPECT_TRUE(QueryPerformanceFrequency(&value));
    EXPECT_EQ(Ce::PerformanceFrequencyQueries(), 3u);

    int64_t next = 5;
    Ce::SetPerformanceCounterSource([&](int64_t* counter) {
        *counter = next;
        // The return value becomes the result of the call. The first read gives 5 and succeeds as
        // 5 > 4; the second has 4 and fails.
        return next-- > 4;
    });
    EXPECT_TRUE(QueryPerformanceCounter(&value));
    EXPECT_EQ(value.QuadPart, 5);
    EXPECT_FALSE(QueryPerformanceCounter(&value));
    EXPECT_EQ(Ce::PerformanceCounterReads(), 2u);
    Sleep(7);
    EXPECT_EQ(Ce::Sleeps(), std::vector<DWORD>{7});
}

TEST(CeStandInText, ConversionsCountUnitsAndRefuseSmallBuffers)
{
    WCHAR wide[8];
    // A length of -1 takes the text up to and including its terminator: a, b, one unit for the
    // two-byte character and the terminator make 4. Without a buffer the call only counts.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xC3\xA9", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xC3\xA9", -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide), u"ab\u00E9");
    // The system code page is Latin-1: each byte is one unit.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\xC3\xA9", -1, wide, 8), 5);
    EXPECT_EQ(std::u16string(wide), u"ab\u00C3\u00A9");
    // An explicit length adds no terminator, so 3 units are needed and 2 are refused. A length of
    // 0 is an error and not an empty text.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, wide, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    char narrow[8];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9x", -1, narrow, 8, nullptr, nullptr), 4);
    EXPECT_STREQ(narrow, "\xC3\xA9x");
    BOOL usedDefault = FALSE;
    // The first character exists in Latin-1 as 0xE9. The second does not, so it becomes a question
    // mark and sets the flag.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9\u20ACx", -1, narrow, 8, nullptr, &usedDefault), 4);
    EXPECT_STREQ(narrow, "\xE9?x");
    EXPECT_TRUE(usedDefault);

    WCHAR units[4] = {1, 1, 1, 1};
    // Unlike the conversions above, mbstowcs leaves the terminator out of its result, so 3 and not
    // 4.
    EXPECT_EQ(CeCrt::mbstowcs(nullptr, "a\xE9z", 0), 3u);
    EXPECT_EQ(CeCrt::mbstowcs(units, "a\xE9z", 4), 3u);
    EXPECT_EQ(std::u16string(units), u"a\u00E9z");
    WCHAR cut[3] = {1, 1, 1};
    EXPECT_EQ(CeCrt::mbstowcs(cut, "abcd", 3), 3u);
    EXPECT_EQ(cut[2], u'c') << "no terminator beyond the count";
}

TEST(CeStandInLoader, ImagesComeFromTheTableOrTheProcess)
{
    // Only the address matters: it serves as the image's base and so as its module handle.
    int marker = 0;
    Ce::SetImage(u"HcFilterW32.dll", &marker, 0x4000, u"\\Windows\\HcFilterW32.dll");
    HMODULE module = GetModuleHandleW(u"hcfilterw32.DLL");
    ASSERT_EQ(module, &marker);
    MODULEINFO information{};
    ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), module, &information, sizeof information));
    EXPECT_EQ(information.SizeOfImage, 0x4000u);
    WCHAR path[8];
    // A path too long is cut to fit: 7 characters and the terminator fill the 8 units.
    EXPECT_EQ(GetModuleFileNameW(module, path, 8), 7u);
    EXPECT_EQ(std::u16string(path), u"\\Window");

    Ce::HideImage(u"HcFilterW32.dll");
    EXPECT_EQ(GetModuleHandleW(u"HcFilterW32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    // This name was not put in the table, so it is found among the images loaded in the test
    // process, again without regard to case.
    HMODULE libc = GetModuleHandleW(u"LIBC.so.6");
    ASSERT_NE(libc, nullptr);
    ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), libc, &information, sizeof information));
    EXPECT_GT(information.SizeOfImage, 0u);
    WCHAR full[MAX_PATH];
    DWORD length = GetModuleFileNameW(libc, full, MAX_PATH);
    // The directory differs between systems, so only the last 9 characters, the file name, are
    // compared.
    EXPECT_EQ(std::u16string(full, length).substr(length - 9), u"libc.so.6");
}
}  // namespace
