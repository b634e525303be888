// Named and unnamed events and the waits of the kernel layer: results, intervals, names shared
// by objects, closed and failed events, and waits across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "HcNtKernelControl.h"
#include "OsEvent.h"
#include "OsMem.h"
#include "StandInTestSupport.h"

namespace Kernel = HcPlatform::Kernel;
using StandInTest::CCaptureFaults;

namespace
{
// One row pairs a raw kernel wait status with the answers expected from the timed and the
// unlimited wait. The answers are 0 for success, 1 for a timeout and 2 for other statuses.
// STATUS_TIMEOUT therefore has two answers: 1 when the caller gave a limit, and 2 from a wait
// without one, where a timeout cannot be a proper result.
struct StatusCase
{
    NTSTATUS status;
    uint32_t timed;    // Wait(ms)
    uint32_t forever;  // Wait()
};

TEST(OsWaitResult, SignalledTimedOutOrFailed)
{
    // STATUS_ALERTED and 0xC0 are not error codes by their sign, so a check with NT_SUCCESS alone
    // would take them for a signalled object. These rows hold the layer to comparing exact values.
    const StatusCase cases[] = {
        {STATUS_SUCCESS, 0, 0},
        {STATUS_TIMEOUT, 1, 2},
        {STATUS_ALERTED, 2, 2},
        {0xC0, 2, 2},  // a user APC was delivered
        {static_cast<NTSTATUS>(0xC0000008u), 2, 2},
    };
    for (const StatusCase& c : cases)
    {
        COsNamedEvent named("\\Device\\Results");
        COsEvent event(1, 0);
        // The count of 5 matches the five waits that follow, so the injected status is used up
        // within the row and none is left for the next one.
        Kernel::InjectWaitStatus(c.status, 5);
        EXPECT_EQ(named.Wait(10), c.timed) << std::hex << c.status;
        EXPECT_EQ(named.Wait(), c.forever) << std::hex << c.status;
        EXPECT_EQ(event.Wait(10), c.timed) << std::hex << c.status;
        EXPECT_EQ(event.Wait(), c.forever) << std::hex << c.status;
        EXPECT_EQ(OsWaitForObject(event.Event(), 10), c.timed) << std::hex << c.status;
        // Objects of one name share one event, so the row lets go of its handle before the next
        // row asks for the same name.
        named.Close();
    }
}

struct IntervalCase
{
    uint32_t ms;
    int64_t interval;
};

// Timeouts are 32-bit products under a high word of all ones; 0 is a poll for the events and
// no limit at all for OsWaitForObject.
TEST(OsEventWait, IntervalsAreThirtyTwoBitProductsAndZeroPolls)
{
    // The product is cut to 32 bits before the sign is added. 429496 ms still fits and gives
    // -4294960000. 429497 ms would be -4294970000, which wraps by 4294967296 to -2704, a wait of
    // about a quarter of a millisecond. 500000 ms wraps the same way to -705032704.
    const IntervalCase cases[] = {{0, 0}, {1, -10000}, {429496, -4294960000ll}, {429497, -2704}, {500000, -705032704}};
    COsNamedEvent named("\\Device\\Intervals");
    COsEvent event(1, 1);
    for (const IntervalCase& c : cases)
    {
        EXPECT_EQ(named.Wait(c.ms), OS_WAIT_TIMED_OUT) << c.ms;
        EXPECT_EQ(event.Wait(c.ms), OS_WAIT_TIMED_OUT) << c.ms;
    }
    // The loop above waits on the named event and then on the plain one, so records 2n and 2n+1
    // belong to row n. That is why i / 2 finds the expected interval.
    std::vector<Kernel::WaitRecord> waits = Kernel::Waits();
    ASSERT_EQ(waits.size(), 2 * (sizeof cases / sizeof cases[0]));
    for (size_t i = 0; i < waits.size(); ++i)
    {
        const Kernel::WaitRecord& wait = waits[i];
        EXPECT_TRUE(wait.hasTimeout);
        EXPECT_EQ(wait.timeout, cases[i / 2].interval) << cases[i / 2].ms;
        EXPECT_EQ(wait.waitReason, Executive);
        EXPECT_EQ(wait.waitMode, KernelMode);
        EXPECT_EQ(wait.alertable, 1);
    }
    // The event has to be signalled first: the 0 passed on the next line means no limit here, and
    // the wait would otherwise never return.
    event.Set();
    EXPECT_EQ(OsWaitForObject(event.Event(), 0), OS_WAIT_SIGNALLED);
    EXPECT_FALSE(Kernel::Waits().back().hasTimeout) << "0 ms waits without limit";
    named.Close();
}

TEST(OsWaitForObject, ZeroWaitsUntilAnotherThreadSetsTheObject)
{
    COsEvent event(1, 0);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        EXPECT_EQ(OsWaitForObject(event.Event(), 0), OS_WAIT_SIGNALLED);
        woke = true;
    });
    // The pause gives the waiter time to return too early. The check after it can fail only if the
    // wait really returned before Set, so a slow start of the thread does no harm.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    event.Set();
    // The waiter uses the event and the flag by reference, so it must be joined before they go out
    // of scope. The join also guarantees that the flag has been written when it is read.
    waiter.join();
    EXPECT_TRUE(woke);
}

// What a named event does in each of its states.
struct NamedCase
{
    const char* state;
    bool valid;
    uint32_t poll;
    uint32_t forever;
    // Waits that reached the kernel. An object without an event answers OS_WAIT_FAILED by itself,
    // so its rows expect 0.
    size_t waitsRecorded;
};

class OsNamedEventStates : public testing::TestWithParam<NamedCase>
{
};

TEST_P(OsNamedEventStates, AnswerByState)
{
    const NamedCase& c = GetParam();
    std::string state = c.state;
    // The event and its name buffer are made in the constructor, so a failure has to be armed
    // before the object is declared.
    if (state == "creation failed")
        Kernel::FailNthEventCreation(1);
    if (state == "no name buffer")
        Kernel::FailNthPoolAllocation(1);
    COsNamedEvent event("\\Device\\States");
    if (state == "closed")
        event.Close();
    EXPECT_EQ(event.IsValid(), c.valid);
    if (c.valid)
        event.Reset();  // a created event is already cleared; this keeps it so
    event.Set();
    EXPECT_EQ(event.Wait(0), c.poll);
    // The event resets itself when a wait succeeds, so the poll above used up the first signal.
    // Without this second Set the unlimited wait would block for good in the "created" row.
    event.Set();
    EXPECT_EQ(event.Wait(), c.forever);
    EXPECT_EQ(Kernel::Waits().size(), c.waitsRecorded);
    // A closed or failed event is not closed again; a second close of a live one does nothing.
    event.Close();
    event.Close();
    EXPECT_FALSE(event.IsValid());
    // The counts must be 0 in each state, including a failed creation, where the name buffer had
    // already been taken when the event could not be made.
    EXPECT_EQ(Kernel::OpenHandleCount(), 0u);
    EXPECT_EQ(Kernel::PoolLedger().LiveCount(), 0u) << "the name buffer goes back";
}

INSTANTIATE_TEST_SUITE_P(Table, OsNamedEventStates,
                         testing::Values(NamedCase{"created", true, OS_WAIT_SIGNALLED, OS_WAIT_SIGNALLED, 2},
                                         NamedCase{"creation failed", false, OS_WAIT_FAILED, OS_WAIT_FAILED, 0},
                                         NamedCase{"no name buffer", false, OS_WAIT_FAILED, OS_WAIT_FAILED, 0},
                                         NamedCase{"closed", false, OS_WAIT_FAILED, OS_WAIT_FAILED, 0}),
                         [](const testing::TestParamInfo<NamedCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "no name buffer" becomes "no_name_buffer".
                             std::string name = info.param.state;
                             for (char& c : name)
                                 c = c == ' ' ? '_' : c;
                             return name;
                         });

TEST(OsNamedEvent, ANewEventIsClearedAndAutoReset)
{
    COsNamedEvent event("\\Device\\Fresh");
    ASSERT_TRUE(event.IsValid());
    EXPECT_FALSE(Kernel::IsEventSignalled(event.Event())) << "the kernel makes it signalled; the layer clears it";
    EXPECT_EQ(event.Wait(0), OS_WAIT_TIMED_OUT);
    event.Set();
    // The first poll consumes the signal and the second finds none, which tells an auto-reset
    // event from a manual-reset one.
    EXPECT_EQ(event.Wait(0), OS_WAIT_SIGNALLED);
    EXPECT_EQ(event.Wait(0), OS_WAIT_TIMED_OUT);
    event.Close();
}

TEST(OsNamedEvent, ObjectsOfOneNameShareTheEventBothWays)
{
    COsNamedEvent narrow("\\Device\\Shared_NEW_OVMCMD_ARRIVED");
    COsNamedEvent wide(u"\\Device\\Shared_NEW_OVMCMD_ARRIVED");
    ASSERT_TRUE(narrow.IsValid());
    ASSERT_TRUE(wide.IsValid());
    EXPECT_EQ(narrow.Event(), wide.Event());
    EXPECT_NE(narrow.Handle(), wide.Handle());
    // The order of the two threads does not matter: a signal set before the wait begins stays
    // until one wait takes it.
    std::thread setter([&] { narrow.Set(); });
    EXPECT_EQ(wide.Wait(), OS_WAIT_SIGNALLED);
    setter.join();
    narrow.Close();
    // A timeout rather than a failure is the point: the signal was used up by the wait above, but
    // the event is still there after the other handle was closed.
    EXPECT_EQ(wide.Wait(0), OS_WAIT_TIMED_OUT) << "the other object still holds the event";
    wide.Close();
    EXPECT_EQ(Kernel::OpenHandleCount(), 0u);
}

TEST(OsNamedEvent, TheMultibyteNameBecomesUtf16InAZeroedNonPagedBuffer)
{
    // The ANSI code page is Latin-1 here: 0xE9 is U+00E9.
    COsNamedEvent event("\\Device\\Caf\xE9");
    EXPECT_EQ(Kernel::EventNamesAsked(), std::vector<std::u16string>{u"\\Device\\Caf\u00e9"});
    event.Close();

    // Only the change in the call count is tested, because the multibyte name above has already
    // taken a buffer.
    uint64_t calls = Kernel::PoolLedger().CallCount();
    COsNamedEvent wide(u"\\Device\\Wide");
    EXPECT_EQ(Kernel::PoolLedger().CallCount(), calls) << "a wide name is used as it is";
    wide.Close();
}

TEST(OsNamedEvent, NamesWithoutACountedFormGiveNoEvent)
{
    uint64_t calls = Kernel::PoolLedger().CallCount();
    // A counted string holds its size in bytes in 16 bits, terminator included in the maximum.
    // 0x7FFE characters and the terminator take 0xFFFE bytes and fit; one character more takes
    // 0x10000 and does not.
    std::string longest(0x7FFE, 'n');
    std::string tooLong(0x7FFF, 'n');
    std::u16string tooLongWide(0x7FFF, u'n');
    COsNamedEvent fits(longest.c_str());
    COsNamedEvent narrow(tooLong.c_str());
    COsNamedEvent wide(tooLongWide.c_str());
    COsNamedEvent none(static_cast<const char*>(nullptr));
    EXPECT_TRUE(fits.IsValid());
    EXPECT_FALSE(narrow.IsValid());
    EXPECT_FALSE(wide.IsValid());
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(Kernel::PoolLedger().CallCount(), calls + 1) << "only the fitting name takes a buffer";
    EXPECT_EQ(Kernel::EventNamesAsked().size(), 1u);
    fits.Close();
}

TEST(OsEvent, ManualAndAutoResetAndThePreviousState)
{
    COsEvent manual(1, 1);
    COsEvent automatic(1, 0);
    ASSERT_EQ(manual.IsValid(), 1u);
    EXPECT_EQ(manual.Wait(0), OS_WAIT_TIMED_OUT) << "made not signalled";
    // Set returns the state before the call: 0 the first time, 1 when the event was already
    // signalled.
    EXPECT_EQ(manual.Set(), 0);
    EXPECT_EQ(manual.Set(), 1);
    EXPECT_EQ(manual.Wait(0), OS_WAIT_SIGNALLED);
    EXPECT_EQ(manual.Wait(), OS_WAIT_SIGNALLED);
    manual.Reset();
    EXPECT_EQ(manual.Wait(0), OS_WAIT_TIMED_OUT);

    EXPECT_EQ(automatic.Set(), 0);
    EXPECT_EQ(automatic.Wait(0), OS_WAIT_SIGNALLED);
    EXPECT_EQ(automatic.Wait(0), OS_WAIT_TIMED_OUT);
}

TEST(OsEvent, BeforeCreateNothingHappensAndCreateKeepsAMadeEvent)
{
    // A first argument of 0 leaves the event unmade until Create is called. Until then Set answers
    // 0, the same value as for an event that was not signalled, and waits fail without reaching
    // the kernel.
    COsEvent event(0, 0);
    EXPECT_EQ(event.IsValid(), 0u);
    EXPECT_EQ(event.Set(), 0);
    event.Reset();
    EXPECT_EQ(event.Wait(0), OS_WAIT_FAILED);
    EXPECT_EQ(event.Wait(), OS_WAIT_FAILED);
    EXPECT_TRUE(Kernel::Waits().empty());

    EXPECT_EQ(event.Create(1), 1u);
    event.Set();
    // Create on a made event reports success and ignores its argument. Asking for auto-reset here
    // changes neither the signal nor the kind, as the two successful polls below show.
    EXPECT_EQ(event.Create(0), 1u);
    EXPECT_TRUE(Kernel::IsEventSignalled(event.Event())) << "not made again";
    EXPECT_EQ(event.Wait(0), OS_WAIT_SIGNALLED);
    EXPECT_EQ(event.Wait(0), OS_WAIT_SIGNALLED) << "still the manual-reset event";
}

}  // namespace
