// Named events: the multibyte and wide names, waits with the raw CE results, no event at all.
#include <gtest/gtest.h>

#include <string>

#include "HcCeControl.h"
#include "OsEvent.h"

namespace Ce = HcPlatform::Ce;

namespace
{
TEST(OsCeNamedEvent, AnUnnamedEventIsAutoResetAndNotSignalled)
{
    // The cast picks the multibyte constructor, as a bare nullptr would fit the wide one as well.
    COsNamedEvent event(static_cast<const char*>(nullptr));
    ASSERT_TRUE(event.IsValid());
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
    event.Set();
    EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);
    // The wait before this one used up the signal, which is what auto reset means.
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
    event.Set();
    event.Reset();
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
    EXPECT_TRUE(Ce::EventNamesAsked().empty());
    event.Close();
    // The handle stays in the object after Close.
    EXPECT_TRUE(event.IsValid());
    // Since IsValid still answers true after Close, the count of open handles is what proves the
    // close.
    EXPECT_EQ(Ce::OpenHandleCount(), 0u);
}

TEST(OsCeNamedEvent, ObjectsOfOneNameShareTheEvent)
{
    COsNamedEvent narrow("W32Evt_Shared");
    COsNamedEvent wide(u"W32Evt_Shared");
    // The multibyte name is widened before the system is asked, so both objects ask for the same
    // name.
    EXPECT_EQ(Ce::EventNamesAsked(), (std::vector<std::u16string>{u"W32Evt_Shared", u"W32Evt_Shared"}));
    // Each object holds a handle of its own to the one event and has to close it.
    EXPECT_EQ(Ce::NamedEventHandleCount(u"W32Evt_Shared"), 2u);
    narrow.Set();
    EXPECT_EQ(wide.Wait(), WAIT_OBJECT_0);
    narrow.Close();
    wide.Close();
}

TEST(OsCeNamedEvent, NamesThatDoNotFitOrConvertGiveNoEvent)
{
    // 259 units fit the name buffer beside the terminator; 260 do not.
    COsNamedEvent longest(std::string(259, 'a').c_str());
    // The buffer takes 260 units: 259 letters and the terminator.
    EXPECT_TRUE(longest.IsValid());
    longest.Close();
    COsNamedEvent tooLong(std::string(260, 'a').c_str());
    EXPECT_FALSE(tooLong.IsValid());
    // An empty name is refused, unlike a null one, which makes an unnamed event.
    COsNamedEvent empty("");
    EXPECT_FALSE(empty.IsValid());
    // Just the longest name reached the system; the other two were turned down before any
    // creation.
    EXPECT_EQ(Ce::EventNamesAsked().size(), 1u);
}

TEST(OsCeNamedEvent, WithoutAnEventWaitsFailAndSetAndResetDoNothing)
{
    // Makes the next event creation fail.
    Ce::FailNthEventCreation(1);
    COsNamedEvent event("W32Evt_Refused");
    EXPECT_FALSE(event.IsValid());
    EXPECT_EQ(event.Wait(0), WAIT_FAILED);
    EXPECT_EQ(event.Wait(), WAIT_FAILED);
    event.Set();
    event.Reset();
    event.Close();
    // Both failed waits were answered by the object itself, without a wait call to the system.
    EXPECT_TRUE(Ce::Waits().empty());
}
}  // namespace

namespace
{
TEST(OsCeEvent, MadeByTheConstructorOrByCreateWithBitZeroAsManualReset)
{
    // A first argument of 0 makes no event, so the object stays empty until Create.
    COsEvent later(0, 0);
    EXPECT_EQ(later.IsValid(), 0u);
    EXPECT_EQ(later.Wait(0), WAIT_FAILED);
    later.Set();
    later.Reset();
    later.Close();
    EXPECT_EQ(later.Create(0xFFFFFFFEu), 1u) << "bit 0 clear: auto reset";
    HANDLE made = later.Handle();
    // This call asks for manual reset, but the event already there is kept with its auto reset.
    // The two waits below show it: the first succeeds and the second times out.
    EXPECT_EQ(later.Create(1), 1u);
    EXPECT_EQ(later.Handle(), made) << "an event made before stays";
    later.Set();
    EXPECT_EQ(later.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(later.Wait(0), WAIT_TIMEOUT);

    // Bit 0 of the 3 is set, so this event is manual reset.
    COsEvent manual(1, 3);
    ASSERT_EQ(manual.IsValid(), 1u);
    EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT) << "not signalled when made";
    manual.Set();
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
    // The signal outlives the wait before it, so even a wait without a timeout argument returns.
    EXPECT_EQ(manual.Wait(), WAIT_OBJECT_0);
    manual.Reset();
    EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);
    EXPECT_TRUE(Ce::EventNamesAsked().empty());
    manual.Close();
    later.Close();
    EXPECT_EQ(manual.IsValid(), 1u) << "Close keeps the handle";
    EXPECT_EQ(Ce::OpenHandleCount(), 0u);
}

TEST(OsCeEvent, AFailedCreationAnswersZeroAndLeavesNoEvent)
{
    Ce::FailNthEventCreation(1);
    COsEvent event(1, 0);
    EXPECT_EQ(event.IsValid(), 0u);
    // The first failure was spent on the constructor, so Create needs one of its own.
    Ce::FailNthEventCreation(1);
    EXPECT_EQ(event.Create(0), 0u);
    EXPECT_EQ(event.Wait(), WAIT_FAILED);
    // A failed creation does not spoil the object, and a later Create can still succeed.
    EXPECT_EQ(event.Create(0), 1u);
    event.Close();
}
}  // namespace
