#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HcModuleInfo.h"
#include "ModuleTestSupport.h"

using namespace ModuleTest;

namespace
{
// Derives from the plain gtest fixture, as no module object is needed; the runtime member supplies
// the broker for the registration test.
class ModuleInfoTest : public testing::Test
{
protected:
    HcPlatform::CSimRuntime runtime;

    void SetUp() override { HcPlatform::OsSysSetImage("HcFilter.hmx", ImageBase(), kImageSize, kImagePath); }
};

// Markers for outs that must stay unwritten. Both are compared by address, the text included.
void* const kUntouched = reinterpret_cast<void*>(0x5A5A5A5A);
const char* const kUntouchedText = "untouched";

TEST_F(ModuleInfoTest, WithoutANameNothingIsAnsweredAndNoOutIsWritten)
{
    CHcModuleInfo info;
    const char* name = kUntouchedText;
    void* base = kUntouched;
    uint32_t size = 77;
    EXPECT_EQ(info.HasImageName(), HC_E_NRP_NOT_FOUND);
    EXPECT_EQ(info.GetImageName(&name), HC_E_NRP_NOT_FOUND);
    EXPECT_EQ(info.GetImageInfo(&name, &base, &size), HC_E_NRP_NOT_FOUND);
    EXPECT_EQ(name, kUntouchedText);
    EXPECT_EQ(base, kUntouched);
    EXPECT_EQ(size, 77u);
    // Without a name the refresh gives up before it asks the system, which the lookup count of 0
    // on the next line proves.
    EXPECT_EQ(info.RefreshImageInfo(), nullptr);
    EXPECT_EQ(HcPlatform::OsSysLookupCount(), 0u);

    // No lookup ever ran: the path reads empty, the whole buffer zeroed.
    char path[8];
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(info.GetImagePath(path, sizeof path), S_OK);
    for (char c : path)
        EXPECT_EQ(c, '\0');
}

TEST_F(ModuleInfoTest, AnImageThatIsNotLoadedHasANameButNoInformation)
{
    HcPlatform::OsSysHideImage("HcFilter.hmx");
    CHcModuleInfo info("HcFilter.hmx");
    const char* name = nullptr;
    void* base = kUntouched;
    uint32_t size = 77;
    EXPECT_EQ(info.HasImageName(), S_OK);
    EXPECT_EQ(info.GetImageName(&name), S_OK);
    EXPECT_STREQ(name, "HcFilter.hmx");
    // With a name but no image the call fails and still clears base and size, whereas without a
    // name it leaves them alone.
    EXPECT_EQ(info.GetImageInfo(&name, &base, &size), HC_E_NRP_INVALID_VALUE);
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(ModuleInfoTest, ALoadedImageGivesItsBaseSizeAndPath)
{
    // A named array gives the test an address to compare with. The record keeps the caller's
    // pointer, so a name must live as long as the record that uses it.
    static const char kName[] = "HcFilter.hmx";
    CHcModuleInfo info(kName);
    const char* name = nullptr;
    void* base = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(info.GetImageInfo(&name, &base, &size), S_OK);
    EXPECT_EQ(name, kName);   // the constant itself, not a copy
    EXPECT_EQ(base, ImageBase());
    EXPECT_EQ(size, kImageSize);

    char path[HC_MODULE_PATH_SIZE];
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(info.GetImagePath(path, sizeof path), S_OK);
    EXPECT_STREQ(path, kImagePath);
    // Starts at the terminator and runs to the end of the buffer: the whole rest is zeroed, not
    // just one byte.
    for (size_t i = std::strlen(kImagePath); i < sizeof path; ++i)
        ASSERT_EQ(path[i], '\0') << "byte " << i;
}

TEST_F(ModuleInfoTest, ThePathIsCutToTheBufferAndRefusedWithoutOne)
{
    CHcModuleInfo info("HcFilter.hmx");
    char path[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(info.GetImagePath(path, sizeof path), S_OK);
    // Four bytes hold three characters of the path and the terminator. The string is built with an
    // explicit length so that the terminator is compared as well.
    EXPECT_EQ(std::string(path, 4), std::string("/op") + '\0');

    char one[1] = {'x'};
    EXPECT_EQ(info.GetImagePath(one, 1), S_OK);
    EXPECT_EQ(one[0], '\0');
    char kept[2] = {'x', 'x'};
    // A size of 0 leaves no room even for a terminator, so the call is refused and the buffer
    // stays as it was.
    EXPECT_EQ(info.GetImagePath(kept, 0), HC_E_NRP_INVALID_VALUE);
    EXPECT_EQ(kept[0], 'x');
    EXPECT_EQ(info.GetImagePath(nullptr, 10), HC_E_NRP_INVALID_VALUE);
}

TEST_F(ModuleInfoTest, WithoutAPathBufferTheImageIsStillFound)
{
    // Must come before the constructor, so that the allocation that fails is the one for the path
    // buffer.
    HcPlatform::OsSysLedger().FailNthCall(1);
    CHcModuleInfo info("HcFilter.hmx");
    const char* name = nullptr;
    void* base = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(info.GetImageInfo(&name, &base, &size), S_OK);
    EXPECT_EQ(base, ImageBase());
    EXPECT_EQ(size, kImageSize);
    char path[8] = {'x'};
    // A missing path buffer is no error for the caller: the call succeeds with an empty path.
    EXPECT_EQ(info.GetImagePath(path, sizeof path), S_OK);
    EXPECT_STREQ(path, "");

    // The next lookup takes the buffer it lacked.
    EXPECT_EQ(info.RefreshImageInfo(), ImageBase());
    char full[HC_MODULE_PATH_SIZE];
    EXPECT_EQ(info.GetImagePath(full, sizeof full), S_OK);
    EXPECT_STREQ(full, kImagePath);
}

TEST_F(ModuleInfoTest, ThePathBufferIsTakenOnceAndGivenBack)
{
    size_t before = HcPlatform::OsSysLedger().LiveCount();
    {
        CHcModuleInfo info("HcFilter.hmx");
        // The refresh and the second naming must both reuse the buffer from the construction,
        // which leaves one live block and one recorded allocation.
        info.RefreshImageInfo();
        info.SetImageName("HcFilter.hmx");
        EXPECT_EQ(HcPlatform::OsSysLedger().LiveCount(), before + 1);
        auto calls = HcPlatform::OsSysAllocateCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].size, HC_MODULE_PATH_SIZE);
        EXPECT_EQ(calls[0].sourceText, nullptr);
        EXPECT_EQ(calls[0].line, 0u);
    }
    // The inner block has ended the record's life, so its destructor has given the buffer back.
    EXPECT_EQ(HcPlatform::OsSysLedger().LiveCount(), before);
}

TEST_F(ModuleInfoTest, FlagsAreTestedAsAWholeMask)
{
    struct Row
    {
        uint32_t flags;
        uint32_t mask;
        bool expected;
    };
    // A mask passes only when all its bits are set: 5 & 6 is 4, not 6, so that row is false, while
    // 5 & 4 is 4 and passes. A mask of 0 asks for nothing and passes with any flags.
    const Row rows[] = {{0, 0, true}, {0, 1, false}, {5, 4, true}, {5, 5, true}, {5, 6, false}, {5, 0, true}};
    for (const Row& row : rows)
    {
        CHcModuleInfo info(nullptr, row.flags);
        // Starts as the opposite of the expected answer, so a call that writes nothing fails the
        // test.
        bool result = !row.expected;
        EXPECT_EQ(info.TestFlags(row.mask, &result), S_OK);
        EXPECT_EQ(result, row.expected) << "flags " << row.flags << " mask " << row.mask;
    }
    CHcModuleInfo info;
    EXPECT_EQ(info.TestFlags(0, nullptr), E_POINTER);
}

TEST_F(ModuleInfoTest, MissingOutPointersAreRefused)
{
    CHcModuleInfo info("HcFilter.hmx");
    const char* name = nullptr;
    void* base = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(info.GetImageName(nullptr), E_POINTER);
    EXPECT_EQ(info.GetImageInfo(&name, nullptr, &size), E_POINTER);
    EXPECT_EQ(info.GetImageInfo(&name, &base, nullptr), E_POINTER);
    EXPECT_EQ(info.GetVersion(nullptr), E_POINTER);
    EXPECT_EQ(info.QueryInterface(IID_IHcModuleInfo, nullptr), E_POINTER);
}

TEST_F(ModuleInfoTest, QueryInterfaceAnswersTheThreeTablesOfOneObject)
{
    CHcModuleInfo info;
    struct Row
    {
        HcGuid iid;
        void* expected;
    };
    // The unknown interface is answered with the IHcModuleInfo table. The last two ids are not the
    // record's own and must give null.
    const Row rows[] = {
        {IID_IHcUnknown, static_cast<IHcModuleInfo*>(&info)},
        {IID_IHcModuleInfo, static_cast<IHcModuleInfo*>(&info)},
        {IID_IHcModuleFlags, static_cast<IHcModuleFlags*>(&info)},
        {IID_IHcModuleVersion, static_cast<IHcModuleVersion*>(&info)},
        {IID_IHcModuleInfoRegistry, nullptr},
        {HcObjectModelId(0x00000060, 0x0002), nullptr},
    };
    uint32_t count = 0;
    for (const Row& row : rows)
    {
        // Starts non-null, so the refused ids show that a failed query clears the out pointer.
        void* out = kUntouched;
        HRESULT result = info.QueryInterface(row.iid, &out);
        EXPECT_EQ(out, row.expected) << HcPlatform::GuidText(row.iid);
        EXPECT_EQ(result, row.expected != nullptr ? S_OK : HC_E_NRP_QUERY_INTERFACE);
        // Adds 1 for each answered query. The references are not released, so the count climbs to
        // 4 and then stays there for the two refused ids.
        count += row.expected != nullptr;
        EXPECT_EQ(info.RefCount(), count);
    }
}

TEST_F(ModuleInfoTest, ReleaseToZeroLeavesTheObjectInUse)
{
    CHcModuleInfo info("HcFilter.hmx");
    info.SetVersionWords(1, 1, 7, 0);
    IHcModuleVersion* version = nullptr;
    ASSERT_EQ(info.QueryInterface(IID_IHcModuleVersion, reinterpret_cast<void**>(&version)), S_OK);
    // The record lives on the stack and is not freed by its count, so the pointer stays usable
    // after the release that answers 0.
    EXPECT_EQ(version->Release(), 0u);
    uint32_t words[4] = {9, 9, 9, 9};
    EXPECT_EQ(version->GetVersion(words), S_OK);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(words[2], 7u);
    EXPECT_EQ(words[3], 0u);
}

TEST_F(ModuleInfoTest, RegistrationNeedsTheRegistryAndBalancesItsReferences)
{
    CHcModuleInfo info("HcFilter.hmx");
    // Without a registry on offer, registering must do nothing and leave no reference on the
    // record.
    runtime.Broker().OfferModuleInfoRegistry(false);
    RegisterModuleInfo(info, &runtime.Broker());
    EXPECT_EQ(runtime.Log().Count("broker.AddModuleInfo"), 0u);
    EXPECT_EQ(info.RefCount(), 0u);

    runtime.Broker().OfferModuleInfoRegistry(true);
    RegisterModuleInfo(info, &runtime.Broker());
    ASSERT_EQ(runtime.Broker().ModuleInfos().size(), 1u);
    EXPECT_EQ(runtime.Broker().ModuleInfos()[0], static_cast<IHcModuleInfo*>(&info));
    EXPECT_EQ(info.RefCount(), 1u);   // the registry's
    UnregisterModuleInfo(info, &runtime.Broker());
    EXPECT_TRUE(runtime.Broker().ModuleInfos().empty());
    EXPECT_EQ(info.RefCount(), 0u);
    // Back at one: registering and unregistering left no reference behind on the broker.
    EXPECT_EQ(runtime.Broker().RefCount(), 1u);

    RegisterModuleInfo(info, nullptr);   // no broker: nothing
}

}  // namespace
