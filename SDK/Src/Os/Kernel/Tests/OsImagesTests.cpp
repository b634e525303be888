// Loaded images: the driver's own image, the system's list of loaded images, and exports and
// imports inside synthetic PE32+ images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <ntimage.h>
#include "HcNtKernelControl.h"
#include "HcOs.h"
#include "OsImages.h"
#include "OsMem.h"

namespace Kernel = HcPlatform::Kernel;

namespace
{
// The three arrays lend distinct addresses, so the pointer a lookup returns tells which source
// answered. The tests compare addresses and never look at the bytes; the reported sizes, such as
// 0x4000, are plain numbers unrelated to the 64 bytes here.
alignas(16) uint8_t OwnImage[64];
alignas(16) uint8_t ListedImage[64];
alignas(16) uint8_t RouterImage[64];

// Spelled in another case than the "HcFilter.sys" the tests ask for, so a match also proves that
// the own-image test ignores case.
const char* const kOwnPath = "\\SystemRoot\\drivers\\hcfilter.SYS";

void SetOwnImage(const char* path)
{
    OsDriverImage = OsDriverImageRecord{"HCFILTER", path, OwnImage, 0x4000};
}

// The list the tests start from: the router, then an entry of the module's own file name.
void SetList()
{
    // Each entry is path, offset of the file name in it, base and size. "\SystemRoot\" is 12
    // characters and "system32\" 9, hence 21; "drivers\" adds 8, hence 29. An offset that
    // disagrees with its path would break the lookup by file name. The kernel's base is only
    // compared, never dereferenced.
    Kernel::SetLoadedModules({
        {"\\SystemRoot\\system32\\ntoskrnl.exe", 21, reinterpret_cast<PVOID>(0xFFFFF80000000000ull), 0xA00000},
        {"HcRouter.sys", 0, RouterImage, 0x2000},
        {"\\SystemRoot\\System32\\drivers\\HcFilter.sys", 29, ListedImage, 0x6000},
    });
}

// Counts the queries for the module list alone, so a test can tell whether the list was consulted
// and how often it was asked again.
size_t ListQueries()
{
    size_t count = 0;
    for (const Kernel::SystemQueryRecord& query : Kernel::SystemQueries())
        count += query.informationClass == SystemModuleInformation ? 1 : 0;
    return count;
}

class OsImagesTest : public testing::Test
{
protected:
    void SetUp() override { SetList(); }
    // Makes every test a leak test as well: a block the code hands to the test must be freed in
    // the test body.
    void TearDown() override { EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 0u); }
};

TEST_F(OsImagesTest, OwnImageWhenItsPathEndsWithTheName)
{
    SetOwnImage(kOwnPath);
    uint32_t size = 0;
    char path[260] = {};
    EXPECT_EQ(OsGetModuleInfo("HcFilter.sys", &size, path, sizeof path), OwnImage);
    EXPECT_EQ(size, 0x4000u);
    EXPECT_STREQ(path, kOwnPath);
    EXPECT_EQ(ListQueries(), 0u) << "the system list is not consulted";
}

// The own path has to be longer than the name plus one and end with the name; what stands before
// the name is not looked at. "HcFilter.sys" has 12 characters, so "XYHcFilter.sys" with 14 passes
// and "XHcFilter.sys" with 13 falls through to the list.
TEST_F(OsImagesTest, OwnImageTestHasNoSeparatorRule)
{
    struct Case
    {
        const char* ownPath;
        void* answer;
    };
    const Case cases[] = {
        {"XYHcFilter.sys", OwnImage},
        {"XHcFilter.sys", ListedImage},  // a length of name + 1 is not longer than name + 1
        {"HcFilter.sys", ListedImage},
        {"\\SystemRoot\\drivers\\HcFilter.sys.bak", ListedImage},
        {"\\SystemRoot\\drivers\\HCFILTER.hmx", ListedImage},
        {"", ListedImage},
    };
    for (const Case& c : cases)
    {
        SetOwnImage(c.ownPath);
        char path[260] = {};
        EXPECT_EQ(OsGetModuleInfo("HcFilter.sys", nullptr, path, sizeof path), c.answer) << c.ownPath;
    }
}

TEST_F(OsImagesTest, WithoutAPathBufferTheListAnswers)
{
    SetOwnImage(kOwnPath);
    uint32_t size = 0;
    // A null buffer rules out the own image even with a length of 260, and the size is then the
    // list's 0x6000, not the 0x4000 of the own record.
    EXPECT_EQ(OsGetModuleInfo("HcFilter.sys", &size, nullptr, 260), ListedImage);
    EXPECT_EQ(size, 0x6000u);
    char path[8] = {'u', 'n', 't', 'o', 'u', 'c', 'h', 0};
    EXPECT_EQ(OsGetModuleInfo("HcFilter.sys", &size, path, 0), ListedImage);
    EXPECT_STREQ(path, "untouch") << "a length of 0 leaves the buffer alone";
}

TEST_F(OsImagesTest, AnOwnPathTooLongForTheBufferIsNotCopied)
{
    // The own path has 32 characters and needs 33 bytes, more than the 16 on offer. The zeroed
    // buffer therefore holds no text that could end with the name, and the list answers with 15
    // characters and a zero.
    SetOwnImage(kOwnPath);
    char path[16];
    std::memset(path, 0, sizeof path);
    EXPECT_EQ(OsGetModuleInfo("HcFilter.sys", nullptr, path, sizeof path), ListedImage);
    EXPECT_STREQ(path, "\\SystemRoot\\Sys") << "the list's path, bounded";
}

// A caller's buffer without a zero inside its length is measured, never read beyond it.
TEST_F(OsImagesTest, OwnImageTestStaysInsideTheCallersBuffer)
{
    SetOwnImage(kOwnPath);
    // Fourteen bytes are more than the name plus one, so length and ending would both pass and
    // only the missing zero decides. The heap block has exactly this size, which lets a memory
    // checker notice a read past it.
    std::vector<char> path(14);
    std::memcpy(path.data(), "xxHcFilter.sys", 14);  // ends with the name, but no zero
    EXPECT_EQ(OsGetModuleInfo("HcFilter.sys", nullptr, path.data(), path.size()), ListedImage);
}

TEST_F(OsImagesTest, ListLookupIgnoresCaseAndCopiesBounded)
{
    struct Case
    {
        const char* name;
        uint64_t length;
        void* answer;
        std::string path;
    };
    const Case cases[] = {
        {"HCFILTER.SYS", 260, ListedImage, "\\SystemRoot\\System32\\drivers\\HcFilter.sys"},
        {"hcrouter.sys", 260, RouterImage, "HcRouter.sys"},  // name offset 0: the whole path
        {"ntoskrnl.exe", 4, reinterpret_cast<void*>(0xFFFFF80000000000ull), "\\Sy"},
        {"HcRouter.sys", 1, RouterImage, ""},
    };
    for (const Case& c : cases)
    {
        // Filled with 'x' so that a terminator found later must have been written by the call. A
        // length of 4 leaves room for "\Sy" and its zero, a length of 1 for the zero alone.
        std::vector<char> path(static_cast<size_t>(c.length), 'x');
        uint32_t size = 0;
        EXPECT_EQ(OsGetModuleInfo(c.name, &size, path.data(), c.length), c.answer) << c.name;
        EXPECT_EQ(std::string(path.data()), c.path) << c.name;
        // Holds for short paths too: with 260 bytes and "HcRouter.sys" the last byte is still set
        // to zero, far behind the text.
        EXPECT_EQ(path.back(), 0) << c.name << ": a zero in the last byte";
    }
    EXPECT_EQ(OsGetModuleInfo("HcRouter.sys", nullptr, nullptr, 0), RouterImage) << "null size not written";
}

// The outputs start with recognisable values because a failed lookup must leave them as they were;
// callers can keep defaults in them. A null name is answered in the same way.
TEST_F(OsImagesTest, UnknownImageAnswersNullAndWritesNoSize)
{
    uint32_t size = 77;
    char path[16] = "before";
    EXPECT_EQ(OsGetModuleInfo("Absent.sys", &size, path, sizeof path), nullptr);
    EXPECT_EQ(size, 77u);
    EXPECT_STREQ(path, "before");
    EXPECT_EQ(OsGetModuleInfo(nullptr, &size, path, sizeof path), nullptr);
}

TEST_F(OsImagesTest, FailuresAnswerNull)
{
    // The failures differ in weight. Losing the name copy costs only the own-image test, and the
    // list still answers; losing the list buffer or the query that fills it leaves nothing to
    // search, so the answer is null.
    SetOwnImage(kOwnPath);
    Kernel::FailNthPoolAllocation(1);  // the name copy: the own-image test is skipped
    char path[260] = {};
    EXPECT_EQ(OsGetModuleInfo("HcFilter.sys", nullptr, path, sizeof path), ListedImage);
    Kernel::FailNthPoolAllocation(2);  // the list buffer
    EXPECT_EQ(OsGetModuleInfo("HcRouter.sys", nullptr, nullptr, 0), nullptr);
    Kernel::FailNthSystemQuery(2, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(OsGetModuleInfo("HcRouter.sys", nullptr, nullptr, 0), nullptr);
}

TEST_F(OsImagesTest, FindLoadedModuleWritesOnlyWhatItFinds)
{
    // Seeded with 1 and 2, values no listed module has, so the second half can show that a miss
    // writes neither output.
    uint64_t base = 1;
    uint32_t size = 2;
    EXPECT_TRUE(OsFindLoadedModule("hcrouter.SYS", &base, &size));
    EXPECT_EQ(base, reinterpret_cast<uintptr_t>(RouterImage));
    EXPECT_EQ(size, 0x2000u);
    EXPECT_TRUE(OsFindLoadedModule("HcRouter.sys", nullptr, nullptr));
    base = 1;
    size = 2;
    EXPECT_FALSE(OsFindLoadedModule("Absent.sys", &base, &size));
    EXPECT_EQ(base, 1u);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(OsGetLoadedModuleBase("HcFilter.sys"), ListedImage);
    EXPECT_EQ(OsGetLoadedModuleBase("Absent.sys"), nullptr);
}

TEST_F(OsImagesTest, ListThatGrowsBetweenTheCallsIsAskedAgain)
{
    struct Case
    {
        int growths;
        bool found;
        size_t queries;
    };
    // The first query learns the size and the following ones try to fill a buffer, at most three
    // times. With one growth, query 2 finds the list larger than its buffer and query 3 succeeds,
    // three in all; a third growth spoils query 4, and the lookup gives up.
    const Case cases[] = {{0, true, 2}, {1, true, 3}, {2, true, 4}, {3, false, 4}};
    for (const Case& c : cases)
    {
        // Clears the recorded queries, so that each case counts from zero, and the module list
        // with them, which is why SetList has to follow.
        Kernel::Reset();
        SetList();
        int growths = c.growths;
        Kernel::SetSystemQueryHook([&growths](ULONG, uint64_t call) {
            // The first query is left alone so that the size it reports is out of date by the time
            // the second one uses it.
            if (call >= 2 && growths > 0)
            {
                --growths;
                Kernel::AddLoadedModule({"Late.sys", 0, nullptr, 0x1000});
            }
        });
        EXPECT_EQ(OsFindLoadedModule("HcRouter.sys", nullptr, nullptr), c.found) << c.growths;
        EXPECT_EQ(ListQueries(), c.queries) << c.growths;
        EXPECT_EQ(Kernel::LivePoolBlocksWithTag(OS_POOL_TAG), 0u);
    }
}

TEST_F(OsImagesTest, AFailureWithoutGrowthIsNotRetried)
{
    // The second query fails while the list keeps its size. Asking again is reserved for growth,
    // so the count stays at 2 instead of rising to 4.
    Kernel::FailNthSystemQuery(2, STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(OsFindLoadedModule("HcRouter.sys", nullptr, nullptr));
    EXPECT_EQ(ListQueries(), 2u);
    Kernel::FailNthPoolAllocation(1);
    EXPECT_FALSE(OsFindLoadedModule("HcRouter.sys", nullptr, nullptr));
}

TEST_F(OsImagesTest, QueryLoadedModulesHandsOverTheList)
{
    // The caller owns the returned block and has to free it with OS_POOL_TAG. It is paged memory,
    // so it must not be touched at raised IRQL.
    RTL_PROCESS_MODULES* list = static_cast<RTL_PROCESS_MODULES*>(OsQueryLoadedModules());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Kernel::PoolTypeOf(list), PagedPool);
    ASSERT_EQ(list->NumberOfModules, 3u);
    EXPECT_EQ(list->Modules[1].ImageBase, RouterImage);
    EXPECT_STREQ(reinterpret_cast<char*>(list->Modules[2].FullPathName) + list->Modules[2].OffsetToFileName,
                 "HcFilter.sys");
    ExFreePoolWithTag(list, OS_POOL_TAG);
}

TEST_F(OsImagesTest, OwnModuleInformation)
{
    SetOwnImage(kOwnPath);
    char name[4] = {'x', 'x', 'x', 'x'};
    void* base = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(OsGetOwnModuleInfo(name, sizeof name, &base, &size), 1u);
    // The name is cut to fit, three characters and a zero, whereas a path that does not fit is not
    // copied at all, as shown below.
    EXPECT_EQ(std::string(name, 4), std::string("HCF\0", 4));
    EXPECT_EQ(base, OwnImage);
    EXPECT_EQ(size, 0x4000u);
    // Each output is optional; passing none still succeeds.
    EXPECT_EQ(OsGetOwnModuleInfo(nullptr, 0, nullptr, nullptr), 1u);
    EXPECT_EQ(OsGetOwnImageBase(), OwnImage);

    char path[64];
    EXPECT_EQ(OsGetOwnImagePath(path, sizeof path), 1u);
    EXPECT_STREQ(path, kOwnPath);
    char shortPath[8] = "keep";
    EXPECT_EQ(OsGetOwnImagePath(shortPath, sizeof shortPath), 1u) << "a path that does not fit still counts";
    EXPECT_STREQ(shortPath, "keep");
    EXPECT_EQ(OsGetOwnImagePath(nullptr, 64), 0u);
    EXPECT_EQ(OsGetOwnImagePath(path, 0), 0u);

    char both[64] = {};
    char nameToo[16] = {};
    EXPECT_EQ(OsGetOwnModuleInfoAndPath(nameToo, sizeof nameToo, nullptr, nullptr, both, sizeof both), 1u);
    EXPECT_STREQ(nameToo, "HCFILTER");
    EXPECT_STREQ(both, kOwnPath);

    SetOwnImage("");
    EXPECT_EQ(OsGetOwnImagePath(path, sizeof path), 0u) << "no path";
    // Even an empty record counts as success for the module information. The name buffer then gets
    // an empty text, so its old contents do not survive.
    OsDriverImage = OsDriverImageRecord{nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(OsGetOwnModuleInfo(name, sizeof name, &base, &size), 1u);
    EXPECT_EQ(name[0], 0);
}

// A synthetic PE32+ image: exports at 0x200, imports at 0x400.
class CSyntheticImage
{
public:
    // Offsets in the buffer serve as RVAs, as in a mapped image. Bytes not written stay zero, and
    // the pieces must not overlap: the NT headers end at 0x188, before the exports at 0x200.
    CSyntheticImage() : m_bytes(0x1000, 0)
    {
        IMAGE_DOS_HEADER dos{};
        dos.e_magic = IMAGE_DOS_SIGNATURE;
        dos.e_lfanew = 0x80;
        Put(0, dos);
        IMAGE_NT_HEADERS64 nt{};
        nt.Signature = IMAGE_NT_SIGNATURE;
        nt.FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64);
        nt.OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
        nt.OptionalHeader.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
        // The directory's size matters: it spans 0x200 to 0x300, and an export whose address lies
        // in that range is a forwarder.
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT] = {0x200, 0x100};
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT] = {0x400, 0x50};
        Put(0x80, nt);

        IMAGE_EXPORT_DIRECTORY exports{};
        exports.NumberOfFunctions = 3;
        exports.NumberOfNames = 3;
        exports.AddressOfFunctions = 0x240;
        exports.AddressOfNames = 0x260;
        exports.AddressOfNameOrdinals = 0x280;
        Put(0x200, exports);
        const ULONG functions[] = {0x600, 0x700, 0x2C0};  // the last is a forwarder inside the directory
        const ULONG names[] = {0x290, 0x2A0, 0x2B0};
        // Deliberately not in name order. Alpha is name 0, its ordinal entry is 1, and function 1
        // is 0x700; indexing the functions by name position would give 0x600 instead.
        const USHORT ordinals[] = {1, 2, 0};
        Put(0x240, functions);
        Put(0x260, names);
        Put(0x280, ordinals);
        Text(0x290, "Alpha");
        Text(0x2A0, "Beta");
        Text(0x2B0, "Gamma");
        Text(0x2C0, "Other.Delta");

        // ntoskrnl.exe, a descriptor with no name but a time stamp, HAL.dll, the end.
        const IMAGE_IMPORT_DESCRIPTOR descriptors[] = {
            {0x480, 0, 0, 0x500, 0x4C0}, {0, 1, 0, 0, 0}, {0x4A0, 0, 0, 0x510, 0x4E0}, {0, 0, 0, 0, 0}};
        Put(0x400, descriptors);
        // The first entry carries the ordinal flag over the offset of a real name. A walk that
        // ignored the flag would find ExAllocatePoolWithTag at index 0 instead of index 2.
        const ULONGLONG ntoskrnl[] = {IMAGE_ORDINAL_FLAG64 | 0x540, 0x520, 0x540, 0};
        const ULONGLONG hal[] = {0x560, 0};
        // Lookup table and address table get the same contents, so these tests do not tell which
        // of them the names are read from.
        Put(0x480, ntoskrnl);
        Put(0x4C0, ntoskrnl);
        Put(0x4A0, hal);
        Put(0x4E0, hal);
        Text(0x500, "ntoskrnl.exe");
        Text(0x510, "HAL.dll");
        // Names start two bytes into their entries, after the hint, so the thunk says 0x520 and
        // the text lies at 0x522.
        Text(0x522, "KeBugCheck");
        Text(0x542, "ExAllocatePoolWithTag");
        Text(0x562, "KeStallExecutionProcessor");
    }

    // Points into m_bytes, so it is valid only while the image object lives.
    uint8_t* Base() { return m_bytes.data(); }

private:
    template <class T>
    void Put(size_t offset, const T& value)
    {
        // Copies whole arrays as well, since T is then the array type. Nothing checks the range:
        // offset plus size must stay within 0x1000.
        std::memcpy(m_bytes.data() + offset, &value, sizeof value);
    }
    void Text(size_t offset, const char* text) { std::memcpy(m_bytes.data() + offset, text, std::strlen(text) + 1); }

    std::vector<uint8_t> m_bytes;
};

TEST(OsImageExports, NamesThroughTheOrdinalTableExactlyAndNoForwarders)
{
    CSyntheticImage image;
    uint8_t* base = image.Base();
    EXPECT_EQ(OsFindImageExport(base, "Alpha"), base + 0x700);
    EXPECT_EQ(OsFindImageExport(base, "Gamma"), base + 0x600);
    EXPECT_EQ(OsFindImageExport(base, "Beta"), nullptr) << "forwarded";
    EXPECT_EQ(OsFindImageExport(base, "alpha"), nullptr) << "case counts";
    // Delta occurs only in the forwarder's target text, not in the name table.
    EXPECT_EQ(OsFindImageExport(base, "Delta"), nullptr);
    EXPECT_EQ(OsFindImageExport(nullptr, "Alpha"), nullptr);
}

TEST(OsImageImports, AnswersTheSlotOfTheFirstMatchingDescriptor)
{
    CSyntheticImage image;
    uint8_t* base = image.Base();
    // The answer is the address of the slot, not the function stored in it: index 2 times 8 bytes
    // into the table at 0x4C0.
    EXPECT_EQ(OsFindImageImport(base, "ntoskrnl.exe", "ExAllocatePoolWithTag"), base + 0x4C0 + 16)
        << "the import by ordinal before it is passed over";
    EXPECT_EQ(OsFindImageImport(base, "ntoskrnl.exe", "KeBugCheck"), base + 0x4C0 + 8);
    EXPECT_EQ(OsFindImageImport(base, "HAL.dll", "KeStallExecutionProcessor"), base + 0x4E0)
        << "a nameless descriptor with a time stamp does not end the walk";
    // Module names are compared with case here, unlike in the lookup of loaded modules. The next
    // line shows that a function is sought only under the module asked for, even if another
    // descriptor has it.
    EXPECT_EQ(OsFindImageImport(base, "hal.dll", "KeStallExecutionProcessor"), nullptr);
    EXPECT_EQ(OsFindImageImport(base, "ntoskrnl.exe", "KeStallExecutionProcessor"), nullptr);
    EXPECT_EQ(OsFindImageImport(base, "Missing.sys", "KeBugCheck"), nullptr);
}

}  // namespace
