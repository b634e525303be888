// The kernel stand-in's texts, conversions, registry and system information: the rules the OS
// layer's tests rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <ntddk.h>
#include "HcNtKernelControl.h"
#include "StandInTestSupport.h"

namespace Kernel = HcPlatform::Kernel;
using StandInTest::CCaptureFaults;

namespace
{
const std::u16string kKey = u"\\REGISTRY\\MACHINE\\SOFTWARE\\StandIn";

// Opens a key by absolute path, ignoring case, and returns the status so that callers can check
// it. The attributes point at locals and at the path, which need to live only for the call. On
// success the caller has to close the handle.
NTSTATUS OpenKey(const std::u16string& path, ACCESS_MASK access, HANDLE* key)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return ZwOpenKey(key, access, &attributes);
}

// Converts through a fixed buffer of 32 units and hands the status back separately. The conversion
// counts bytes, so the written length is halved to get characters.
std::u16string Utf8ToUtf16(const std::string& text, NTSTATUS* status)
{
    WCHAR out[32];
    ULONG written = 0;
    *status = RtlUTF8ToUnicodeN(out, sizeof out, &written, text.data(), static_cast<ULONG>(text.size()));
    return std::u16string(out, written / 2);
}

// The reverse conversion, through 32 bytes. The source length must be given in bytes, hence the
// doubling; the written count is already the number of chars.
std::string Utf16ToUtf8(const std::u16string& text, NTSTATUS* status)
{
    char out[32];
    ULONG written = 0;
    *status = RtlUnicodeToUTF8N(out, sizeof out, &written, text.data(), static_cast<ULONG>(text.size() * 2));
    return std::string(out, written);
}

TEST(KernelStandInText, Utf8IntoUtf16)
{
    struct Case
    {
        std::string in;
        std::u16string out;
        NTSTATUS status;
    };
    // The number of replacement characters is the point of these rows. C0 80 gives two, since
    // neither byte can begin a character, but an encoded surrogate or a value that is too large
    // gives one for the whole sequence. A cut-short sequence gives one, and the z after it is
    // kept.
    const Case cases[] = {
        {"A\xC3\xA4\xE2\x82\xAC\xF0\x9D\x84\x9E", u"Aä€\U0001D11E", STATUS_SUCCESS},
        {"\xC0\x80", u"\uFFFD\uFFFD", STATUS_SOME_NOT_MAPPED},        // overlong lead, stray continuation
        {"\x80z", u"\uFFFDz", STATUS_SOME_NOT_MAPPED},                // stray continuation
        {"\xE2\x82z", u"\uFFFDz", STATUS_SOME_NOT_MAPPED},            // cut short
        {"\xED\xA0\x80", u"\uFFFD", STATUS_SOME_NOT_MAPPED},          // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD", STATUS_SOME_NOT_MAPPED},      // above U+10FFFF
        {"\xE0\x9F\xBF", u"\uFFFD", STATUS_SOME_NOT_MAPPED},          // overlong three bytes
    };
    for (const Case& c : cases)
    {
        NTSTATUS status;
        EXPECT_EQ(Utf8ToUtf16(c.in, &status), c.out) << c.in;
        EXPECT_EQ(status, c.status) << c.in;
    }
}

TEST(KernelStandInText, Utf16IntoUtf8)
{
    NTSTATUS status;
    EXPECT_EQ(Utf16ToUtf8(u"Aä€\U0001D11E", &status), "A\xC3\xA4\xE2\x82\xAC\xF0\x9D\x84\x9E");
    EXPECT_EQ(status, STATUS_SUCCESS);
    // An unpaired surrogate cannot be written as an escape in a literal, so the string is built
    // from its code unit. The x after it must survive and not be swallowed as the missing half.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x", &status), "\xEF\xBF\xBDx");
    EXPECT_EQ(status, STATUS_SOME_NOT_MAPPED);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00)), &status), "\xEF\xBF\xBD");
}

TEST(KernelStandInText, ConversionsMeasureAndStopAtAWholeCharacter)
{
    const std::u16string text = u"a€b";
    ULONG needed = 0;
    // A null buffer turns the call into a measurement: 1 byte for a, 3 for the euro sign and 1 for
    // b make 5. The source length of 6 is in bytes, for three units.
    EXPECT_EQ(RtlUnicodeToUTF8N(nullptr, 0, &needed, text.data(), 6), STATUS_SUCCESS);
    EXPECT_EQ(needed, 5u);
    char out[8];
    std::memset(out, 'x', sizeof out);
    ULONG written = 0;
    EXPECT_EQ(RtlUnicodeToUTF8N(out, 3, &written, text.data(), 6), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 1u) << "the euro sign does not fit into the two bytes left";
    // The conversion stops at the first character that does not fit. It does not skip ahead to the
    // b, which would have fitted, and leaves the rest of the buffer untouched.
    EXPECT_EQ(out[1], 'x');
    EXPECT_EQ(RtlUTF8ToUnicodeN(nullptr, 0, &needed, "a\xF0\x9D\x84\x9E", 5), STATUS_SUCCESS);
    // The a takes 2 bytes and the surrogate pair 4. With room for 4 bytes in the next call, 2
    // remain after the a, so the pair is left out.
    EXPECT_EQ(needed, 6u);
    WCHAR wide[4];
    EXPECT_EQ(RtlUTF8ToUnicodeN(wide, 4, &written, "a\xF0\x9D\x84\x9E", 5), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 2u) << "a surrogate pair goes whole or not at all";
}

TEST(KernelStandInText, CountedTexts)
{
    WCHAR storage[8];
    // The capacity is 16 bytes, or 8 characters. The limits tested below follow from this size.
    UNICODE_STRING string{0, sizeof storage, storage};
    EXPECT_EQ(RtlIntegerToUnicodeString(255, 16, &string), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(storage, string.Length / 2), u"FF");
    // Base 0 means decimal. Seven digits and the terminating zero fill the 16 bytes exactly, while
    // eight digits would need 18 and are refused.
    EXPECT_EQ(RtlIntegerToUnicodeString(1234567, 0, &string), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(storage), u"1234567");
    EXPECT_EQ(RtlIntegerToUnicodeString(12345678, 10, &string), STATUS_BUFFER_OVERFLOW) << "no room for the zero";
    EXPECT_EQ(RtlIntegerToUnicodeString(1, 3, &string), STATUS_INVALID_PARAMETER);

    string.Length = 0;
    EXPECT_EQ(RtlAppendUnicodeToString(&string, u"abcd"), STATUS_SUCCESS);
    EXPECT_EQ(storage[4], 0) << "terminated while there is room";
    // Nine characters would need 18 bytes, so nothing is appended and the length stays at 8 bytes.
    // That is why the next four characters still fit.
    EXPECT_EQ(RtlAppendUnicodeToString(&string, u"efghi"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(RtlAppendUnicodeToString(&string, u"efgh"), STATUS_SUCCESS);
    // Appending may fill the buffer to the last byte without a terminator, unlike the integer
    // conversion above. The text must then be read by its length.
    EXPECT_EQ(string.Length, 16);

    UNICODE_STRING upper;
    RtlInitUnicodeString(&upper, u"ABCDEFGH");
    EXPECT_EQ(RtlCompareUnicodeString(&string, &upper, 1), 0);
    // With case respected, code units are compared, and a (0x61) is greater than A (0x41). Below,
    // a longer text is greater than its own prefix.
    EXPECT_GT(RtlCompareUnicodeString(&string, &upper, 0), 0);
    UNICODE_STRING shorter;
    RtlInitUnicodeString(&shorter, u"abc");
    EXPECT_GT(RtlCompareUnicodeString(&string, &shorter, 0), 0);

    WCHAR small[3];
    UNICODE_STRING target{0, sizeof small, small};
    // This copy returns no status; it silently cuts the text to the 6 bytes the target holds.
    RtlCopyUnicodeString(&target, &upper);
    EXPECT_EQ(std::u16string(small, target.Length / 2), u"ABC");

    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, "\xC4rger");
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&string, &ansi, 0), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(storage, string.Length / 2), u"Ärger") << "Latin-1";
    RtlInitAnsiString(&ansi, "12345678");
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&string, &ansi, 0), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&string, &ansi, 1), STATUS_INVALID_PARAMETER);
}

// What a query delivered, passed to Collect as its context. Entry i of names belongs to entry i of
// data, and answer is the status that Collect returns, so a test can make the routine fail.
struct Seen
{
    std::vector<std::u16string> names;
    std::vector<std::vector<uint8_t>> data;
    NTSTATUS answer = STATUS_SUCCESS;
};

// The query routine for registry tables. It copies the name and the bytes, so the checks can run
// after the query has returned, and it appends, so the records grow over repeated queries.
NTSTATUS Collect(PWSTR name, ULONG, PVOID data, ULONG length, PVOID context, PVOID)
{
    Seen* seen = static_cast<Seen*>(context);
    seen->names.push_back(name);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    seen->data.emplace_back(bytes, bytes + length);
    return seen->answer;
}

TEST(KernelStandInRegistry, QueryEntriesRequiredOptionalAndDefaults)
{
    Kernel::SetRegistryDword(kKey, u"Present", 3);
    char16_t fallback[] = u"dflt";
    // The fourth entry stays zeroed and ends the table; without it the query would run past the
    // array.
    RTL_QUERY_REGISTRY_TABLE table[4] = {};
    // The stored name is Present, so this entry also shows that values are found without regard to
    // case.
    table[0] = {Collect, RTL_QUERY_REGISTRY_REQUIRED, const_cast<PWSTR>(u"PRESENT"), nullptr, 0, nullptr, 0};
    table[1] = {Collect, 0, const_cast<PWSTR>(u"Absent"), nullptr, REG_SZ, fallback, 0};
    // A missing value with neither a default nor the required flag is passed over: the routine is
    // not called, and two names are recorded instead of three.
    table[2] = {Collect, 0, const_cast<PWSTR>(u"AbsentNoDefault"), nullptr, REG_NONE, nullptr, 0};
    Seen seen;
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKey.c_str(), table, &seen, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(seen.names, (std::vector<std::u16string>{u"PRESENT", u"Absent"})) << "the entry's own names";
    // The default length was given as 0, so the size comes from the text itself: four characters
    // and the zero make 10 bytes.
    EXPECT_EQ(seen.data[1].size(), 10u) << "a text default measures itself with its terminator";

    table[1].Flags = RTL_QUERY_REGISTRY_REQUIRED;
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKey.c_str(), table, &seen, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND)
        << "required beats the default";
    // The first entry's routine now fails, and its status wins over the missing required value in
    // the second entry. The query therefore stops at the first failure.
    seen.answer = STATUS_OBJECT_TYPE_MISMATCH;
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKey.c_str(), table, &seen, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH)
        << "the routine's status comes back";
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, u"\\REGISTRY\\MACHINE\\Nothing", table, &seen, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // The optional flag makes a missing key count as success, even though the table contains
    // required entries.
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, u"\\REGISTRY\\MACHINE\\Nothing",
                                     table, &seen, nullptr),
              STATUS_SUCCESS);
}

TEST(KernelStandInRegistry, DirectEntries)
{
    Kernel::SetRegistryString(kKey, u"Text", u"abc");
    Kernel::SetRegistryDword(kKey, u"Number", 0x01020304);
    Kernel::SetRegistryValue(kKey, u"Blob", REG_BINARY, {1, 2, 3, 4, 5, 6});
    WCHAR storage[4];
    // A direct text entry writes into this string's buffer. The 8 bytes hold abc and its
    // terminator exactly.
    UNICODE_STRING text{0, sizeof storage, storage};
    ULONG number = 0;
    uint8_t blob[8];
    // For binary data, the first LONG of the destination states the buffer's size as a negative
    // number, here -8. The value's bytes then overwrite it from the start. It is copied in with
    // memcpy because a byte array need not be aligned for a LONG.
    LONG blobSize = -static_cast<LONG>(sizeof blob);
    std::memcpy(blob, &blobSize, sizeof blobSize);
    RTL_QUERY_REGISTRY_TABLE table[4] = {};
    table[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Text"), &text, 0, nullptr, 0};
    table[1] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Number"), &number, 0, nullptr, 0};
    table[2] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Blob"), blob, 0, nullptr, 0};
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKey.c_str(), table, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(storage, text.Length / 2), u"abc");
    EXPECT_EQ(number, 0x01020304u);
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

    Kernel::SetRegistryString(kKey, u"Text", u"abcd");
    // A zeroed entry ends the table after the text. The blob must not be queried again as it
    // stands, since its first bytes now hold data instead of the size. The text abcd needs 10
    // bytes, and the buffer has 8.
    table[1] = {};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKey.c_str(), table, nullptr, nullptr),
              STATUS_BUFFER_TOO_SMALL);
}

TEST(KernelStandInRegistry, KeysHandlesAndAccess)
{
    Kernel::CreateRegistryKey(kKey + u"\\b");
    Kernel::CreateRegistryKey(kKey + u"\\A");
    HANDLE key = nullptr;
    ASSERT_EQ(OpenKey(kKey, KEY_READ, &key), STATUS_SUCCESS);

    // Leaves room for a name of two characters, while the subkeys have names of one.
    uint8_t block[KEY_BASIC_INFORMATION_HEADER + 4];
    ULONG result = 0;
    ASSERT_EQ(ZwEnumerateKey(key, 0, KeyBasicInformation, block, sizeof block, &result), STATUS_SUCCESS);
    EXPECT_EQ(result, KEY_BASIC_INFORMATION_HEADER + 2);
    // One byte short of the name is an overflow, but a buffer too small for the fixed header gives
    // a different status. Index 2 is past the two subkeys.
    EXPECT_EQ(ZwEnumerateKey(key, 1, KeyBasicInformation, block, KEY_BASIC_INFORMATION_HEADER + 1, &result),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(ZwEnumerateKey(key, 1, KeyBasicInformation, block, 8, &result), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(ZwEnumerateKey(key, 2, KeyBasicInformation, block, sizeof block, &result), STATUS_NO_MORE_ENTRIES);

    ULONG value = 1;
    // With RTL_REGISTRY_HANDLE, the path argument carries an open key handle instead of text,
    // hence the cast.
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), u"V", REG_DWORD, &value, 4),
              STATUS_ACCESS_DENIED)
        << "a read handle cannot set values";
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);

    UNICODE_STRING relative;
    RtlInitUnicodeString(&relative, u"c");
    HANDLE parent = nullptr;
    ASSERT_EQ(OpenKey(kKey, KEY_ALL_ACCESS, &parent), STATUS_SUCCESS);
    OBJECT_ATTRIBUTES attributes;
    // With a parent handle as root, the name is relative and has no leading backslash. The created
    // key is then looked up by its full path, in the other case.
    InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE, parent, nullptr);
    HANDLE child = nullptr;
    ULONG disposition = 0;
    ASSERT_EQ(ZwCreateKey(&child, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_TRUE(Kernel::RegistryKeyExists(kKey + u"\\C"));
    ZwClose(child);
    ZwClose(parent);
    EXPECT_EQ(Kernel::OpenKeyHandleCount(), 0u);
}

TEST(KernelStandInRegistry, RefusedAbovePassiveAndLeftHandlesReported)
{
    Kernel::CreateRegistryKey(kKey);
    CCaptureFaults capture;
    Kernel::SetCurrentIrql(DISPATCH_LEVEL);
    // The table is empty, so the refusal can come from the raised IRQL alone. This query and the
    // system information query each add one fault.
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKey.c_str(), table, nullptr, nullptr),
              STATUS_UNSUCCESSFUL);
    ULONG length = 0;
    EXPECT_EQ(ZwQuerySystemInformation(SystemModuleInformation, nullptr, 0, &length), STATUS_UNSUCCESSFUL);
    // The level has to come down again before OpenKey, which is expected to succeed.
    Kernel::SetCurrentIrql(PASSIVE_LEVEL);
    EXPECT_EQ(capture.faults.size(), 2u);

    HANDLE key = nullptr;
    ASSERT_EQ(OpenKey(kKey, KEY_READ, &key), STATUS_SUCCESS);
    // The open handle adds the third fault, which names its key. The same reset removes the key,
    // while the machine root remains.
    Kernel::Reset();
    ASSERT_EQ(capture.faults.size(), 3u);
    EXPECT_NE(capture.faults[2].find("StandIn"), std::string::npos) << capture.faults[2];
    EXPECT_FALSE(Kernel::RegistryKeyExists(kKey)) << "the hive is back to its roots";
    EXPECT_TRUE(Kernel::RegistryKeyExists(u"\\REGISTRY\\MACHINE"));
}

TEST(KernelStandInSystem, LengthNegotiation)
{
    Kernel::SetLoadedModules({{"a.sys", 0, nullptr, 1}, {"b.sys", 0, nullptr, 2}});
    ULONG needed = 0;
    EXPECT_EQ(ZwQuerySystemInformation(SystemModuleInformation, nullptr, 0, &needed), STATUS_INFO_LENGTH_MISMATCH);
    // An 8-byte header and 296 bytes for each of the two modules make 600.
    EXPECT_EQ(needed, 8u + 2 * 296u);
    SYSTEM_BASIC_INFORMATION basic;
    EXPECT_EQ(ZwQuerySystemInformation(SystemBasicInformation, &basic, 63, &needed), STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(ZwQuerySystemInformation(SystemBasicInformation, &basic, 64, &needed), STATUS_SUCCESS);
    EXPECT_EQ(basic.PageSize, 4096u);

    Kernel::SetFirmwareTable(1, 2, std::vector<uint8_t>(10, 9));
    SYSTEM_FIRMWARE_TABLE_INFORMATION header{1, SystemFirmwareTable_Get, 2, 0};
    EXPECT_EQ(ZwQuerySystemInformation(SystemFirmwareTableInformation, &header, sizeof header, &needed),
              STATUS_BUFFER_TOO_SMALL);
    // A 16-byte header and the 10 bytes of the table make 26. The header alone fits, so its length
    // field is filled in despite the failure, and a caller can size its second call from it.
    EXPECT_EQ(needed, 26u);
    EXPECT_EQ(header.TableBufferLength, 10u);
    header.Action = 0;
    EXPECT_EQ(ZwQuerySystemInformation(SystemFirmwareTableInformation, &header, sizeof header, &needed),
              STATUS_INVALID_PARAMETER);
}

TEST(KernelStandInSystem, VersionAndCpuId)
{
    Kernel::SetOsVersion(6, 3, 9600, 2, u"SP9");
    RTL_OSVERSIONINFOW version{};
    EXPECT_EQ(RtlGetVersion(&version), STATUS_INVALID_PARAMETER) << "the size field must be set";
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_EQ(RtlGetVersion(&version), STATUS_SUCCESS);
    EXPECT_EQ(version.dwBuildNumber, 9600u);
    EXPECT_EQ(std::u16string(version.szCSDVersion), u"SP9");
    ULONG major = 0;
    WCHAR csd[8];
    UNICODE_STRING csdText{0, sizeof csd, csd};
    // Pointers for parts that the caller does not want may be null. The result of 0 is no error,
    // since this routine returns a flag and not a status.
    EXPECT_EQ(PsGetVersion(&major, nullptr, nullptr, &csdText), 0);
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(std::u16string(csd, csdText.Length / 2), u"SP9");

    int registers[4];
    // The last four numbers become EAX, EBX, ECX and EDX for leaf 7, subleaf 0, so index 2 reads
    // back 3.
    Kernel::SetCpuIdLeaf(7, 0, 1, 2, 3, 4);
    __cpuidex(registers, 7, 0);
    EXPECT_EQ(registers[2], 3);
    __cpuidex(registers, 0, 0);
    // Leaf 0 was not set. Its EAX is the processor's highest basic leaf, which differs between
    // machines, so there is only a lower bound to test.
    EXPECT_GE(registers[0], 1) << "other leaves come from the processor";
}

}  // namespace
