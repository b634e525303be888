// Named events: the multibyte and wide names, waits with the raw CE results, no event at all.
#include <gtest/gtest.h>

#include <string>

#include "HcCeControl.h"
#include "OsCeEvent.h"

namespace Ce = HcPlatform::Ce;

namespace
{
TEST(OsCeNamedEvent, AnUnnamedEventIsAutoResetAndNotSignalled)
{
    COsNamedEvent event(static_cast<const char*>(nullptr));
    ASSERT_TRUE(event.IsValid());
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
    event.Set();
    EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
    event.Set();
    event.Reset();
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
    EXPECT_TRUE(Ce::EventNamesAsked().empty());
    event.Close();
    // The handle stays in the object after Close.
    EXPECT_TRUE(event.IsValid());
    EXPECT_EQ(Ce::OpenHandleCount(), 0u);
}

TEST(OsCeNamedEvent, ObjectsOfOneNameShareTheEvent)
{
    COsNamedEvent narrow("W32Evt_Shared");
    COsNamedEvent wide(u"W32Evt_Shared");
    EXPECT_EQ(Ce::EventNamesAsked(), (std::vector<std::u16string>{u"W32Evt_Shared", u"W32Evt_Shared"}));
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
    EXPECT_TRUE(longest.IsValid());
    longest.Close();
    COsNamedEvent tooLong(std::string(260, 'a').c_str());
    EXPECT_FALSE(tooLong.IsValid());
    COsNamedEvent empty("");
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(Ce::EventNamesAsked().size(), 1u);
}

TEST(OsCeNamedEvent, WithoutAnEventWaitsFailAndSetAndResetDoNothing)
{
    Ce::FailNthEventCreation(1);
    COsNamedEvent event("W32Evt_Refused");
    EXPECT_FALSE(event.IsValid());
    EXPECT_EQ(event.Wait(0), WAIT_FAILED);
    EXPECT_EQ(event.Wait(), WAIT_FAILED);
    event.Set();
    event.Reset();
    event.Close();
    EXPECT_TRUE(Ce::Waits().empty());
}
}  // namespace
