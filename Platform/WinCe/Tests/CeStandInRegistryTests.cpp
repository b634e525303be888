// The CE stand-in's registry and directory tree.
#include <gtest/gtest.h>

#include <cstring>

#include "HcCeControl.h"
#include "HcTestSupport.h"
#include "StandInTestSupport.h"

namespace Ce = HcPlatform::Ce;
using StandInTest::CCaptureFaults;

namespace
{
// Checks the simulated registry and directory tree from two sides: Win32 calls act on them, and
// the Ce functions set up or read back the same state. Registry tests take a key through open or
// create, use and close, and compare return codes with what was recorded. The record counts are
// absolute, so each test relies on starting with empty records. Ce::Reset, handed to the registrar
// here, clears keys and directories and reports keys still open.
HcPlatform::CProcessResetRegistrar resetStandIn(Ce::Reset);

TEST(CeStandInRegistry, KeysOpenWithoutCaseAndValuesAnswerTheirSizeFirst)
{
    Ce::SetRegistryString(u"SOFTWARE\\Quorvel\\Halcyra3", u"CurrentVersion", u"3.1");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\QUORVEL\\halcyra3", 0, KEY_READ, &key), 0);
    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"currentversion", nullptr, &type, nullptr, &size), 0);
    // The size is in bytes and counts the terminator: three characters plus one make 4 units of 2
    // bytes, so 8.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(type, REG_SZ);
    uint8_t data[8];
    std::memset(data, 0xEE, sizeof data);
    // One byte short of the 8 needed. The refused call puts the needed size back into size, which
    // is why the next read can pass it on unchanged.
    size = 7;
    EXPECT_EQ(RegQueryValueExW(key, u"CurrentVersion", nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(data[0], 0xEE) << "nothing written";
    EXPECT_EQ(RegQueryValueExW(key, u"CurrentVersion", nullptr, &type, data, &size), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data)), u"3.1");
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
    DWORD value = 5;
    EXPECT_EQ(RegSetValueExW(key, u"Written", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_ACCESS_DENIED)
        << "opened for reading";
    EXPECT_EQ(RegCloseKey(key), 0);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Other", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(Ce::RegistryKeyExists(u"SOFTWARE\\Other")) << "an open does not create";

    std::vector<Ce::KeyOpenRecord> opens = Ce::KeyOpens();
    // Both RegOpenKeyExW calls are recorded, the failed one too, with the path as the caller
    // spelled it. The Ce helpers used above add no record.
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].path, u"software\\QUORVEL\\halcyra3");
    EXPECT_EQ(opens[0].access, KEY_READ);
    EXPECT_EQ(opens[1].result, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST(CeStandInRegistry, CreationMakesEveryMissingKeyAndWritesNeedWriteAccess)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"A\\B\\C", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                              nullptr, &key, &disposition),
              0);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    DWORD value = 0x12345678;
    EXPECT_EQ(RegSetValueExW(key, u"Dword", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), 0);
    EXPECT_EQ(RegFlushKey(key), 0);
    EXPECT_EQ(RegCloseKey(key), 0);
    Ce::RegistryValue read;
    ASSERT_TRUE(Ce::ReadRegistryValue(u"a\\b\\c", u"DWORD", &read));
    EXPECT_EQ(read.type, REG_DWORD);
    EXPECT_EQ(read.data, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(Ce::FlushedKeys(), std::vector<std::u16string>{u"A\\B\\C"});
    // A\B was only made on the way to A\B\C, so finding it here proves that missing parents are
    // created. This handle stays open for the reset below to report.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"A\\B", 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition), 0);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    // Subkeys by name; the name needs room for its terminator.
    Ce::CreateRegistryKey(u"A\\B\\Bb");
    WCHAR name[3];
    // On input the length is the room including the terminator, on output the characters without
    // it: "Bb" needs 3 and returns 2.
    DWORD length = 3;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(name), u"Bb");
    EXPECT_EQ(length, 2u);
    // "C" was created before "Bb" but comes second, since the order is by name. It fits 2 units
    // with its terminator.
    length = 2;
    EXPECT_EQ(RegEnumKeyExW(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(name), u"C");
    length = 2;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    length = 3;
    EXPECT_EQ(RegEnumKeyExW(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // The capture must exist before the reset, because the reset raises the fault.
    CCaptureFaults capture;
    Ce::Reset();
    EXPECT_EQ(capture.faults.size(), 1u) << "the key left open";
    EXPECT_EQ(Ce::OpenKeyCount(), 0u);
    EXPECT_FALSE(Ce::RegistryKeyExists(u"A"));
}

TEST(CeStandInFiles, DirectoriesNeedTheirParentAndTheRootExists)
{
    SetLastError(77);
    EXPECT_FALSE(CreateDirectoryW(u"\\", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(u"\\A\\B", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    SetLastError(77);
    // The trailing backslash is ignored, and below a forward slash separates names too: \A/B makes
    // the directory that \A\B then finds existing.
    EXPECT_TRUE(CreateDirectoryW(u"\\A\\", nullptr));
    EXPECT_EQ(GetLastError(), 77u) << "success leaves the last error";
    EXPECT_TRUE(CreateDirectoryW(u"\\A/B", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"\\A\\B", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(Ce::DirectoryExists(u"\\A\\B"));
    // Refused calls count as well: two creations succeeded and three failed.
    EXPECT_EQ(Ce::DirectoryCalls().size(), 5u);
    Ce::Reset();
    EXPECT_FALSE(Ce::DirectoryExists(u"\\A"));
}

}  // namespace
