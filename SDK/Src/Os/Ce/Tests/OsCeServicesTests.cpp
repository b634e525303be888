// Binding to the runtime's OS services and the layer's small services.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "HcCeControl.h"
#include "HcOs.h"
#include "HcRtControl.h"
#include "HcRtRouter.h"
#include "OsServices.h"
#include "OsSync.h"
#include "OsUtility.h"

namespace Ce = HcPlatform::Ce;
using HcPlatform::CRtControl;
using HcPlatform::CRtOsServices;

namespace
{
// Exercises the binding to the runtime's services object and then the small services: levels,
// range arithmetic, last error, module information, GUIDs and debug lines. OsBindServices works
// both ways: an object binds and null unbinds, with OsBindCount holding the nesting depth and
// OsServicesReference the one reference kept. The services object logs its calls through the
// control it is built on, which is why the control is declared first. The module tests plant an
// image under a chosen base address and look it up by name or by instance handle.
class OsCeBind : public testing::Test
{
protected:
    CRtControl m_control;
    CRtOsServices m_services{m_control};
};

TEST_F(OsCeBind, OnlyTheFirstBindKeepsAReferenceAndOnlyTheLastUnbindReleasesIt)
{
    EXPECT_EQ(OsBindServices(&m_services), 0u);
    EXPECT_EQ(OsServicesReference, static_cast<IHcUnknown*>(&m_services));
    // One reference belongs to the test's own object and one to the binding.
    EXPECT_EQ(m_services.RefCount(), 2u);
    EXPECT_EQ(OsBindServices(&m_services), 0u);
    EXPECT_EQ(OsBindCount, 2);
    // The second bind raises the count and does not query the object again.
    EXPECT_EQ(m_control.log.Count("os.QueryInterface"), 1u);

    // The first unbind takes the count from 2 to 1 and must leave the reference alone.
    EXPECT_EQ(OsBindServices(nullptr), 0u);
    EXPECT_EQ(m_services.RefCount(), 2u);
    EXPECT_EQ(OsBindServices(nullptr), 0u);
    EXPECT_EQ(OsBindCount, 0);
    EXPECT_EQ(OsServicesReference, nullptr);
    EXPECT_EQ(m_services.RefCount(), 1u);
    // Nothing but the identity is taken from the object.
    EXPECT_EQ(m_control.log.Entries(),
              (std::vector<std::string>{"os.QueryInterface {00000001-0000-0000-E000-000000000064}", "os.AddRef",
                                        "os.Release"}));
}

TEST_F(OsCeBind, ARefusedQueryKeepsNothingButTheCountMoves)
{
    m_control.script.Fail("os.QueryInterface", E_NOINTERFACE);
    // The answer is 0 even though the query was refused, so a caller cannot tell from it. The
    // count has moved, and the bind still needs its unbind, which then finds no reference to
    // release.
    EXPECT_EQ(OsBindServices(&m_services), 0u);
    EXPECT_EQ(OsBindCount, 1);
    EXPECT_EQ(OsServicesReference, nullptr);
    EXPECT_EQ(OsBindServices(nullptr), 0u);
    EXPECT_EQ(OsBindCount, 0);
    EXPECT_EQ(m_services.RefCount(), 1u);
}

// Nested binds and unbinds from many threads; the first bind and the last unbind stay on one
// thread, since the reference itself is taken and released without a lock.
TEST_F(OsCeBind, NestedBindsCountWithInterlockedOperations)
{
    // This outer bind keeps the count at 1 or more while the threads run, so none of their pairs
    // takes or releases the reference.
    OsBindServices(&m_services);
    std::vector<std::thread> binders;
    for (int i = 0; i < 4; ++i)
        binders.emplace_back([this] {
            for (int round = 0; round < 1000; ++round)
            {
                OsBindServices(&m_services);
                OsBindServices(nullptr);
            }
        });
    for (std::thread& binder : binders)
        binder.join();
    // The 4 * 1000 pairs cancel out and leave the outer bind; a lost update would show as another
    // number.
    EXPECT_EQ(OsBindCount, 1);
    OsBindServices(nullptr);
    EXPECT_EQ(OsServicesReference, nullptr);
    EXPECT_EQ(m_services.RefCount(), 1u);
}

TEST(OsCeServices, LevelsAreThoseOfUserMode)
{
    EXPECT_EQ(OsIsPassiveLevel(), 1u);
    EXPECT_EQ(OsIsDispatchLevel(), 0u);
    EXPECT_EQ(OsIsBelowLevel3(), 1u);
}

TEST(OsCeServices, RangeHasRoomComparesASignedDifference)
{
    // The answer is 1 when end - start, read as a signed 64-bit number, is greater than count.
    // Equality is not enough: 10 against 10 gives 0. A distance of 2^63 turns negative and gives
    // 0, while a range that wraps past zero still works: 0x10 - 0xFFFFFFFFFFFFFFF0 is 0x20, one
    // more than 0x1F.
    struct Row
    {
        uint64_t start;
        uint64_t end;
        uint32_t count;
        uint32_t room;
    } const rows[] = {
        {0, 10, 10, 0},
        {0, 11, 10, 1},
        {10, 0, 0, 0},
        {0, 1ull << 63, 5, 0},
        {0xFFFFFFFFFFFFFFF0ull, 0x10, 0x1F, 1},
        {5, 5, 0, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(OsRangeHasRoom(row.start, row.end, row.count), row.room) << row.start << " " << row.end;
}

TEST(OsCeServices, LastErrorAndSystemInformationComeFromTheSystem)
{
    SetLastError(ERROR_NOT_OWNER);
    EXPECT_EQ(OsGetLastError(), ERROR_NOT_OWNER);
    SYSTEM_INFO set{};
    set.dwPageSize = 8192;
    set.dwNumberOfProcessors = 3;
    Ce::SetSystemInfo(set);
    SYSTEM_INFO got{};
    OsGetSystemInfo(&got);
    EXPECT_EQ(got.dwPageSize, 8192u);
    EXPECT_EQ(got.dwNumberOfProcessors, 3u);
    // A null pointer has to be accepted without a write.
    OsGetSystemInfo(nullptr);
}

class OsCeModuleInfo : public testing::Test
{
protected:
    void SetUp() override
    {
        // The address of m_marker plays the base address, so a test can recognise the image by
        // comparing pointers.
        Ce::SetImage(u"HcFilterW32.dll", &m_marker, 0x18000, u"\\Windows\\HcFilterW32.dll");
    }
    int m_marker = 0;
};

TEST_F(OsCeModuleInfo, AKnownImageGivesBaseSizeAndPath)
{
    uint32_t size = 0;
    char path[64];
    std::memset(path, 'x', sizeof path);
    // The name is planted in mixed case and found in lower case.
    EXPECT_EQ(OsGetModuleInfo("hcfilterw32.dll", &size, path, sizeof path), &m_marker);
    EXPECT_EQ(size, 0x18000u);
    EXPECT_STREQ(path, "\\Windows\\HcFilterW32.dll");
    // Size and path are optional; the base is answered without them.
    EXPECT_EQ(OsGetModuleInfo("HcFilterW32.dll", nullptr, nullptr, 0), &m_marker);
}

TEST_F(OsCeModuleInfo, ThePathIsCutLikeSnprintf)
{
    char path[8];
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(OsGetModuleInfo("HcFilterW32.dll", nullptr, path, 8), &m_marker);
    // Seven characters and the terminator fill the 8 bytes. The cut is not reported as a failure,
    // since the base still comes back.
    EXPECT_STREQ(path, "\\Window");
    // A length of 0 leaves the buffer alone.
    path[0] = 'q';
    OsGetModuleInfo("HcFilterW32.dll", nullptr, path, 0);
    EXPECT_EQ(path[0], 'q');
}

TEST_F(OsCeModuleInfo, UnknownOrUndescribableImagesGiveNull)
{
    // The 7 must outlast the four failing calls, which shows that a failure does not write the
    // size.
    uint32_t size = 7;
    EXPECT_EQ(OsGetModuleInfo("Missing.dll", &size, nullptr, 0), nullptr);
    EXPECT_EQ(OsGetModuleInfo("", &size, nullptr, 0), nullptr);
    EXPECT_EQ(OsGetModuleInfo(nullptr, &size, nullptr, 0), nullptr);
    EXPECT_EQ(OsGetModuleInfo(std::string(300, 'a').c_str(), &size, nullptr, 0), nullptr);
    EXPECT_EQ(size, 7u);
    // The process's own shared objects are found by file name.
    EXPECT_NE(OsGetModuleInfo("libc.so.6", &size, nullptr, 0), nullptr);
    EXPECT_GT(size, 7u);
}
}  // namespace

namespace
{
// Turns each char into one UTF-16 unit, which is enough for the ASCII texts compared here.
std::u16string Narrowed(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Without a published services object the OS flag is 1.
TEST(OsCeServicesFlag, WithoutAServicesObjectTheFlagIsOne)
{
    EXPECT_EQ(OsServicesFlag(), 1u);
    EXPECT_EQ(OsIsRealTimeContext(), 0u);
}

TEST(OsCeGuid, CreationAnswersOneOnlyForSuccess)
{
    HcGuid guid{};
    EXPECT_EQ(OsCreateGuid(&guid), 1u);
    EXPECT_NE(guid, HcGuid{});
    // The top four bits of Data3 hold the GUID's version, and 4 marks a random one.
    EXPECT_EQ(guid.Data3 >> 12, 4);

    HcGuid untouched{};
    Ce::SetGuidCreationResult(E_FAIL);
    EXPECT_EQ(OsCreateGuid(&untouched), 0u);
    // S_FALSE counts as success by its sign, yet the answer is 0, so a test with SUCCEEDED would
    // not give this result.
    Ce::SetGuidCreationResult(S_FALSE);
    EXPECT_EQ(OsCreateGuid(&untouched), 0u);
    EXPECT_EQ(untouched, HcGuid{});
    // No place for the GUID: nothing is asked of the system.
    uint64_t calls = Ce::GuidCreationCount();
    EXPECT_EQ(OsCreateGuid(nullptr), 0u);
    EXPECT_EQ(Ce::GuidCreationCount(), calls);
}

TEST(OsCeDebug, ALineCarriesTheSystemValuePrefixAndTheFormattedText)
{
    Ce::SetSystemValue(8, 0x1F2E);
    // In a wide format %S takes a char text on this platform, and the doubled percent sign comes
    // out as one.
    OsDebugPrint(u"%S %d%%", "bound", 42);
    ASSERT_EQ(Ce::DebugOutput().size(), 1u);
    EXPECT_EQ(Ce::DebugOutput()[0], u"0x1f2e:bound 42%");
}

TEST(OsCeDebug, ALineIsCutAtItsEnd)
{
    Ce::SetSystemValue(8, 0xA);
    std::string longText(2000, 'z');
    OsDebugPrint(u"%hs", longText.c_str());
    ASSERT_EQ(Ce::DebugOutput().size(), 1u);
    std::u16string line = Ce::DebugOutput()[0];
    // The prefix counts towards the limit: "0xa:" uses 4 units, and the text gets what is left
    // before the terminator.
    EXPECT_EQ(line.size(), OS_DEBUG_LINE_UNITS - 1);
    EXPECT_EQ(line.substr(0, 5), u"0xa:z");

    OsDebugOutput("plain text\n");
    OsDebugOutput(longText.c_str());
    OsDebugOutput(nullptr);
    // One line comes from OsDebugPrint and two from OsDebugOutput, which adds no prefix; the null
    // text makes no line.
    ASSERT_EQ(Ce::DebugOutput().size(), 3u);
    EXPECT_EQ(Ce::DebugOutput()[1], Narrowed("plain text\n"));
    EXPECT_EQ(Ce::DebugOutput()[2], Narrowed(longText.substr(0, OS_DEBUG_LINE_UNITS - 1)));
}
// The own image is the one of the stored instance handle.
TEST_F(OsCeModuleInfo, TheOwnImageByItsInstanceHandleWithTheNameCutToItsBuffer)
{
    void* base = nullptr;
    uint32_t size = 0;
    char name[16];
    EXPECT_EQ(OsGetOwnModuleInfoAndPath(name, sizeof name, &base, &size, nullptr, 0), 0u) << "no instance yet";
    // The instance handle of a module is its base address, so pointing it at m_marker leads to the
    // planted image.
    HcCeInstance = static_cast<HINSTANCE>(static_cast<void*>(&m_marker));

    char shortName[8];
    char path[64];
    std::memset(path, '#', sizeof path);
    // Both texts are cut to their own buffers, 7 characters for the name and 11 for the path, and
    // the answer is still 1.
    EXPECT_EQ(OsGetOwnModuleInfoAndPath(shortName, sizeof shortName, &base, &size, path, 12), 1u);
    EXPECT_STREQ(shortName, "HcFilte") << "the first 7 characters and a terminator";
    EXPECT_STREQ(path, "\\Windows\\Hc");
    EXPECT_EQ(base, &m_marker);
    EXPECT_EQ(size, 0x18000u);

    EXPECT_EQ(OsGetOwnModuleInfoAndPath(name, sizeof name, nullptr, nullptr, nullptr, 0), 1u);
    EXPECT_STREQ(name, "HcFilterW32.dll");
    std::memset(name, '#', sizeof name);
    std::memset(path, '#', sizeof path);
    EXPECT_EQ(OsGetOwnModuleInfoAndPath(name, 0, nullptr, nullptr, path, 0), 1u);
    EXPECT_EQ(name[0], '#') << "lengths of 0 write nothing";
    EXPECT_EQ(path[0], '#');

    // Without a name buffer the path goes straight into the caller's buffer.
    EXPECT_EQ(OsGetOwnModuleInfoAndPath(nullptr, 0, &base, nullptr, path, sizeof path), 1u);
    EXPECT_STREQ(path, "\\Windows\\HcFilterW32.dll");

    HcPlatform::Ce::HideImage(u"HcFilterW32.dll");
    // With the planted image hidden, the handle is pointed at a local variable, an address where
    // no image starts.
    HcCeInstance = static_cast<HINSTANCE>(static_cast<void*>(&size));
    base = &size;
    EXPECT_EQ(OsGetOwnModuleInfoAndPath(name, sizeof name, &base, nullptr, nullptr, 0), 0u)
        << "the system cannot describe it";
    EXPECT_EQ(base, &size);
}
// Module code on CE computes with x87 and SSE only: the thread context keeps nothing wider.
TEST(OsCeFpu, TheHostKeepsNoVectorRegistersBeyondSse) { EXPECT_EQ(OsFpuSavedState(), 0u); }
}  // namespace
