// hcrun's own parts: result-code names, the CSV signal format and parameter values.
#include <gtest/gtest.h>

#include <dirent.h>
#include <elf.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include "HcRunClasses.h"
#include "HcRunCodes.h"
#include "HcRunCsv.h"
#include "HcRunImageFile.h"
#include "HcRunTestFiles.h"

using namespace HcRun;

using HcRunTest::FileText;

namespace
{
// Checks the parts hcrun is built from without running a filter: the text of result codes, reading
// and writing CSV signals, the bounds check on image files, and the conversion of parameter values
// between text and bytes. Many tests are tables that pair an input with the exact message or bytes
// expected, so rewording an error means changing its row. Number text is the common thread:
// FormatNumber and ParseNumber must undo each other bit for bit, and the CSV and parameter paths
// are held to the same rule.
TEST(HcRunCodes, CodesAreShownWithTheirNames)
{
    EXPECT_EQ(ResultText(FTR_E_TIME_CONSTANT), "0xA5322003 FTR_E_TIME_CONSTANT");
    EXPECT_EQ(ResultText(HC_E_NRP_INVALID_CLASS_ID), "0x9811071C HC_E_NRP_INVALID_CLASS_ID");
    EXPECT_EQ(ResultText(E_NOTIMPL), "0x80004001 E_NOTIMPL");
    // A code without a known name is shown as its number alone.
    EXPECT_EQ(ResultText(static_cast<HRESULT>(0x12345678)), "0x12345678");
    // A parameter list folds the failing record's number into a device-protocol code.
    EXPECT_EQ(ResultText(static_cast<HRESULT>(0x98113705u)), "0x98113705 HC_E_NRP_SIZE (record 3)");
    // The record number is the fourth hex digit from the right, the 3 in 0x98113705.
    EXPECT_EQ(FoldedRecordNumber(static_cast<HRESULT>(0x98113705u)), 3u);
    // FTR_E_GAIN is 0xA5322010 and has a 2 in that digit, but there it belongs to the code itself,
    // so no record number may be read out of it.
    EXPECT_EQ(FoldedRecordNumber(FTR_E_GAIN), 0u);
    EXPECT_EQ(FoldedRecordNumber(HC_E_NRP_SIZE), 0u);
}

TEST(HcRunCsv, RowsOfNumbersWithAnOptionalHeader)
{
    CSignal signal;
    std::string error;
    ASSERT_TRUE(ParseCsv("a, b\n1, 2.5\r\n\n-3,4e-3\n", signal, error)) << error;
    // The header is kept as written, with the blank after its comma.
    EXPECT_EQ(signal.header, "a, b");
    // The empty line between the rows is skipped and does not count as a row.
    ASSERT_EQ(signal.rows.size(), 2u);
    EXPECT_EQ(signal.Channels(), 2u);
    EXPECT_EQ(signal.rows[1][0], -3.0);
    EXPECT_EQ(signal.rows[1][1], 4e-3);

    // The signal still holds the header of the first parse, which this one has to clear.
    ASSERT_TRUE(ParseCsv("0.5\n1\n", signal, error));
    EXPECT_TRUE(signal.header.empty());
    EXPECT_EQ(FormatCsv(signal), "0.5\n1\n");
}

TEST(HcRunCsv, MalformedTablesNameTheirLine)
{
    struct Row
    {
        const char* text;
        const char* message;
    };
    const Row rows[] = {
        {"x\n1\ny\n", "line 3: not a row of numbers: 'y'"},
        {"1,2\n3\n", "line 2: 1 columns, the rows before have 2"},
        {"1,2\n1,,2\n", "line 2: not a row of numbers: '1,,2'"},
        {"a\n", "no samples"},
        {"", "no samples"},
        {"a,b\n1\n", "the header names 2 columns, the rows have 1"},
        {"1\n2x\n", "line 2: not a row of numbers: '2x'"},
    };
    for (const Row& row : rows)
    {
        CSignal signal;
        std::string error;
        EXPECT_FALSE(ParseCsv(row.text, signal, error)) << row.text;
        EXPECT_EQ(error, row.message);
    }
}

// A first line is the header only when its cells are names; a row meant as data that does not
// read is an error naming its line, never a header that swallows a sample.
TEST(HcRunCsv, AHeaderIsTakenOnlyWhenItsCellsAreNames)
{
    struct Row
    {
        const char* text;
        const char* header;           // null: refused
        std::vector<double> first;    // the first row's samples
        const char* message;
    };
    // The text 4.9e-324 rounds to this value, the smallest above zero. It has to be taken, while
    // -1e-400, which would round to zero, is refused as out of range.
    const double subnormal = std::numeric_limits<double>::denorm_min();
    const Row rows[] = {
        {"\xEF\xBB\xBF" "1\n2\n", "", {1.0}, nullptr},
        {"\xEF\xBB\xBF" "time, x\n1,2\n", "time, x", {1.0, 2.0}, nullptr},
        {"\n \xEF\xBB\xBF" "1\n.25\n", "", {1.0}, nullptr},
        {"\xEF\xBB\xBF\n\xEF\xBB\xBF\xEF\xBB\xBF" "x\n1\n", "x", {1.0}, nullptr},
        {"4.9e-324\n1\n", "", {subnormal}, nullptr},
        {"-x,_y\n1,2\n", "-x,_y", {1.0, 2.0}, nullptr},
        {",x\n0,1\n", ",x", {0.0, 1.0}, nullptr},
        {"inf,-nan\n1,2\n", "", {INFINITY, -NAN}, nullptr},
        {"+.5,-0x1p3\n", "", {0.5, -8.0}, nullptr},
        {"1e999\n1\n", nullptr, {}, "line 1: '1e999' is beyond the range of a double"},
        {"x\n-1e-400\n", nullptr, {}, "line 2: '-1e-400' is beyond the range of a double"},
        {"1x,y\n1,2\n", nullptr, {}, "line 1: not a row of numbers: '1x,y'"},
        {"time,1.5\n1,2\n", nullptr, {}, "line 1: not a row of numbers: 'time,1.5'"},
        {"\xEF\xBB\xBF" ".5e\n1\n", nullptr, {}, "line 1: not a row of numbers: '.5e'"},
        {"\n\nx,nan(0x1\n1,2\n", nullptr, {}, "line 3: not a row of numbers: 'x,nan(0x1'"},
        {",\n1,2\n", nullptr, {}, "line 1: not a row of numbers: ','"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        CSignal signal;
        std::string error;
        ASSERT_EQ(ParseCsv(row.text, signal, error), row.header != nullptr) << error;
        if (row.header == nullptr)
        {
            EXPECT_EQ(error, row.message);
            // The checks below read row.header as text, which a null pointer is not.
            continue;
        }
        EXPECT_EQ(signal.header, row.header);
        ASSERT_FALSE(signal.rows.empty());
        ASSERT_EQ(signal.rows[0].size(), row.first.size());
        // Bytes are compared because a NaN is unequal to itself, and its sign has to be kept too.
        for (size_t i = 0; i < row.first.size(); ++i)
            EXPECT_EQ(std::memcmp(&signal.rows[0][i], &row.first[i], sizeof(double)), 0) << i;
    }
}

TEST(HcRunCsv, ALineLongerThanTheBoundIsRefusedBeforeItIsReadWhole)
{
    CSignal signal;
    std::string error;
    // At the bound, blanks around the cell included.
    std::string longest = "1" + std::string(kMaxCsvLine - 1, ' ');
    // One digit and 65535 blanks make 65536 characters, exactly the bound; the line feed is not
    // counted.
    EXPECT_TRUE(ParseCsv("x\n" + longest + "\n", signal, error)) << error;
    EXPECT_FALSE(ParseCsv("x\n" + longest + "\r\n", signal, error));
    EXPECT_EQ(error, "line 2: longer than 65536 characters");
    // A file without line ends ends at the bound, not when memory runs out.
    EXPECT_FALSE(ReadCsv("/dev/zero", signal, error));
    // ReadCsv puts the file's path before the message. The device gives zero bytes without end and
    // no line feed, so only the bound can stop the read.
    EXPECT_EQ(error, "/dev/zero: line 1: longer than 65536 characters");
}

// Comparing bits tells -0 from 0 and lets a NaN equal itself, which == on doubles does not.
uint64_t Bits(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The value is only copied: arithmetic on a signalling NaN would make it a quiet one and change
// its bits.
double FromBits(uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Every double hcrun writes (samples, parameter values in hcrun list) reads back as the same
// bits: as a number, in a CSV file and as a --set value.
TEST(HcRunCsv, EveryDoubleWrittenReadsBackBitForBit)
{
    std::vector<uint64_t> patterns = {
        0x0000000000000000ull, 0x8000000000000000ull,   // +-0
        0x0000000000000001ull, 0x8000000000000001ull,   // smallest subnormal
        0x000FFFFFFFFFFFFFull, 0x0010000000000000ull,   // largest subnormal, smallest normal
        0x7FEFFFFFFFFFFFFFull, 0xFFEFFFFFFFFFFFFFull,   // largest finite
        0x7FF0000000000000ull, 0xFFF0000000000000ull,   // infinities
        0x7FF8000000000000ull, 0xFFF8000000000000ull,   // the NaN of arithmetic, both signs
        0x7FF0000000000001ull, 0x7FF4000000000000ull,   // signalling NaNs
        0xFFFFFFFFFFFFFFFFull, 0x7FF8000000000123ull,   // NaNs with payloads
        0x3FB999999999999Aull, 0x3FF0000000000001ull,   // 0.1, the double after 1
    };
    // The seed is fixed and the standard defines the generator's sequence, so a failure comes back
    // on every run.
    std::mt19937_64 random(20240613);
    // Random bits reach all exponents. One in 2048 is all ones, so about ten of the 20000 are
    // infinities or NaNs.
    for (int i = 0; i < 20000; ++i)
        patterns.push_back(random());
    // Numbers near 1 and among the subnormals, where the shortest forms are long.
    for (int i = 0; i < 2000; ++i)
    {
        // Keeps the 52 fraction bits and sets the exponent of 1, which gives a value in [1, 2).
        patterns.push_back(0x3FF0000000000000ull | (random() & 0x000FFFFFFFFFFFFFull));
        // Clears the exponent and keeps sign and fraction, which gives a subnormal or a zero of
        // either sign.
        patterns.push_back(random() & 0x800FFFFFFFFFFFFFull);
    }

    CSignal signal;
    signal.header = "x";
    for (uint64_t pattern : patterns)
    {
        const double value = FromBits(pattern);
        const std::string text = FormatNumber(value);
        double back = 0.0;
        ASSERT_TRUE(ParseNumber(text, back)) << text;
        ASSERT_EQ(Bits(back), pattern) << text;

        std::vector<uint8_t> bytes;
        std::string error;
        CParameter gain{};
        // The parameter's description carries the type by which its value is turned into text and
        // back.
        ASSERT_TRUE(FindParameter("PT1", "Gain", gain));
        ASSERT_TRUE(EncodeValue(DecodeValue(reinterpret_cast<const uint8_t*>(&value), 8, gain.type), gain, bytes,
                                error))
            << error;
        ASSERT_EQ(bytes.size(), 8u);
        ASSERT_EQ(std::memcmp(bytes.data(), &pattern, 8), 0) << text;
        // Collected so that the same values also make the trip through one whole CSV file after
        // the loop.
        signal.rows.push_back({value});
    }
    CSignal read;
    std::string error;
    ASSERT_TRUE(ParseCsv(FormatCsv(signal), read, error)) << error;
    // 18 listed patterns, 20000 random ones and 2 * 2000 from the second loop make 24018 rows.
    ASSERT_EQ(read.rows.size(), patterns.size());
    for (size_t i = 0; i < patterns.size(); ++i)
        ASSERT_EQ(Bits(read.rows[i][0]), patterns[i]) << FormatNumber(read.rows[i][0]);
    // One digit is enough to read back as the same double, so 5e-324 is written rather than
    // 4.9e-324.
    EXPECT_EQ(FormatNumber(FromBits(0x0000000000000001ull)), "5e-324");
    EXPECT_EQ(FormatNumber(FromBits(0xFFF8000000000000ull)), "-nan");
    // A NaN with other fraction bits than the plain one is written with them, or they would be
    // lost on reading.
    EXPECT_EQ(FormatNumber(FromBits(0x7FF0000000000001ull)), "nan(0x1)");
}

// Uses lstat, which does not follow a symbolic link, so a link is reported as a link and not as
// its target. Returns 0 when nothing is there, which matches none of the kinds compared below.
mode_t FileKind(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// A regular output is replaced whole; an output that exists and is no regular file is written
// through, as it is, and stays what it was.
TEST(HcRunCsv, AnOutputThatIsNoRegularFileIsWrittenThrough)
{
    // The process id keeps test processes that run at once out of each other's folder.
    const std::string folder = testing::TempDir() + "hcrun_outputs_" + std::to_string(getpid()) + "/";
    // Fails if the folder exists already, so the listing at the end starts from an empty one.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    CSignal signal;
    signal.header = "y";
    signal.rows = {{0.5}, {-1.0}};
    const std::string text = "y\n0.5\n-1\n";
    std::string error;

    const std::string file = folder + "file.csv";
    const std::string other = folder + "other-name.csv";
    std::ofstream(file) << "old\n";
    // Two names for one file show how it was written: writing in place would change both, while
    // putting a new file under the first name leaves the old text under the second.
    ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
    ASSERT_TRUE(WriteCsv(file, signal, error)) << error;
    EXPECT_EQ(FileText(file), text);
    EXPECT_EQ(FileText(other), "old\n");   // replaced, not overwritten

    const std::string target = folder + "target.csv";
    const std::string link = folder + "link.csv";
    std::ofstream(target) << "old\n";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_TRUE(WriteCsv(link, signal, error)) << error;
    EXPECT_EQ(FileKind(link), static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(FileText(target), text);
    const std::string dangling = folder + "dangling.csv";
    // The link's target does not exist yet; writing through the link has to create it and leave
    // the link alone.
    ASSERT_EQ(::symlink((folder + "made.csv").c_str(), dangling.c_str()), 0);
    ASSERT_TRUE(WriteCsv(dangling, signal, error)) << error;
    EXPECT_EQ(FileKind(dangling), static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(FileText(folder + "made.csv"), text);

    const std::string pipe = folder + "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string piped;
    // Opening a pipe for writing waits until someone opens it for reading, so the reader needs a
    // thread of its own.
    std::thread reader([&] { piped = FileText(pipe); });
    // Not fatal on purpose: a return from here would destroy a thread that is not joined, which
    // ends the whole program.
    EXPECT_TRUE(WriteCsv(pipe, signal, error)) << error;
    // The thread writes the text, so it may be read only after the join.
    reader.join();
    EXPECT_EQ(piped, text);
    EXPECT_EQ(FileKind(pipe), static_cast<mode_t>(S_IFIFO));

    // A device node of the null device, where one may be made.
    const std::string device = folder + "null";
    // Making a device node usually takes special rights; where it fails, this part is skipped.
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    {
        EXPECT_TRUE(WriteCsv(device, signal, error)) << error;
        EXPECT_EQ(FileKind(device), static_cast<mode_t>(S_IFCHR));
        // Removed here, because the listing below does not expect it and the node is not made on
        // every machine.
        std::remove(device.c_str());
    }

    // The folder itself as output has to fail with the system's reason after the path as given.
    EXPECT_FALSE(WriteCsv(folder, signal, error));
    EXPECT_EQ(error, "cannot write " + folder + ": Is a directory");
    EXPECT_FALSE(WriteCsv(folder + "missing/out.csv", signal, error));
    EXPECT_EQ(error, "cannot write " + folder + "missing/out.csv: No such file or directory");

    // Nothing is left beside the outputs.
    std::vector<std::string> names;
    DIR* directory = ::opendir(folder.c_str());
    ASSERT_NE(directory, nullptr);
    for (dirent* entry = ::readdir(directory); entry != nullptr; entry = ::readdir(directory))
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    ::closedir(directory);
    // A directory is read in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // A temporary file left behind would show here as an extra name. The file made.csv came into
    // being through the dangling link.
    EXPECT_EQ(names, (std::vector<std::string>{"dangling.csv", "file.csv", "link.csv", "made.csv", "other-name.csv",
                                               "pipe", "target.csv"}));
    for (const std::string& name : names)
        std::remove((folder + name).c_str());
    ::rmdir(folder.c_str());
}

TEST(HcRunCsv, NumbersAreWrittenShortestAndReadBackExactly)
{
    // The last value is the double after 1 and needs 17 digits, 1.0000000000000002, to read back
    // exactly.
    const double values[] = {0.1, 1.0 / 3.0, -2.5e-300, 1e22, 0.0, 0.006366, std::nextafter(1.0, 2.0)};
    for (double value : values)
    {
        double back = 0.0;
        ASSERT_TRUE(ParseNumber(FormatNumber(value), back));
        EXPECT_EQ(back, value) << FormatNumber(value);
    }
    EXPECT_EQ(FormatNumber(0.1), "0.1");
    EXPECT_EQ(FormatNumber(0.006366), "0.006366");
    double value = 0.0;
    // The whole text has to be the number; even a blank after it is refused. The CSV reader does
    // accept blanks around a cell.
    EXPECT_FALSE(ParseNumber("1.5 ", value));
    EXPECT_FALSE(ParseNumber("", value));
    EXPECT_FALSE(ParseNumber("1e999", value));
    // One sign, before the number.
    for (const char* text : {"0x-1p3", "-0x-1p3", "--1", "+-1", "1-", "- 1", "0x"})
        EXPECT_FALSE(ParseNumber(text, value)) << text;
    // Hexadecimal 1.8 is 1.5, and p1 doubles it, so the text stands for -3.
    ASSERT_TRUE(ParseNumber("-0x1.8p1", value));
    EXPECT_EQ(value, -3.0);
}

// The smallest shared object the check takes: header, a loadable segment, a dynamic segment
// inside it.
std::vector<uint8_t> SmallestImage()
{
    // The header takes bytes 0 to 64 and the two program headers of 56 bytes each end at 176,
    // which leaves room for the dynamic segment at 192. The count of section headers stays 0, so
    // none are looked for.
    std::vector<uint8_t> bytes(256, 0);
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 2;
    Elf64_Phdr segments[2] = {};
    segments[0].p_type = PT_LOAD;
    // Starts at offset 0 and covers the whole file, so cutting off a single byte already puts it
    // outside.
    segments[0].p_filesz = segments[0].p_memsz = 256;
    segments[1].p_type = PT_DYNAMIC;
    segments[1].p_offset = 192;
    segments[1].p_filesz = segments[1].p_memsz = 32;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, segments, sizeof segments);
    return bytes;
}

TEST(HcRunImageFile, EveryPartTheHeadersNameLiesInsideTheFile)
{
    std::string why;
    std::vector<uint8_t> image = SmallestImage();
    EXPECT_TRUE(CheckImageBytes(image.data(), image.size(), EM_X86_64, why)) << why;
    EXPECT_TRUE(CheckImageBytes(image.data(), image.size(), 0, why)) << why;

    struct Row
    {
        size_t offset;   // of the bytes changed
        std::vector<uint8_t> bytes;
        size_t length;   // of the file
        uint16_t machine;
        const char* why;
    };
    // Little-endian for 2^63 - 16. With the segment's 32 bytes added, the end is 2^63 + 16, beyond
    // a signed 64-bit offset, so the check must not be fooled by sums that large.
    const uint8_t far[8] = {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    // Where the second program header starts: 64 + 56 = 120.
    const size_t dynamic = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
    // A length of 100 cuts into the program headers, which end at 176, and 40 into the header of
    // 64 bytes. Setting p_memsz to 8 makes it smaller than p_filesz, 32, which is refused too.
    // Changing the dynamic segment's type to PT_NOTE leaves the image without one.
    const Row rows[] = {
        {0, {}, 40, 0, "it ends inside its header"},
        {0, {'M', 'Z'}, 256, 0, "it is no shared object"},
        {EI_CLASS, {ELFCLASS32}, 256, 0, "it is no shared object for this machine"},
        {offsetof(Elf64_Ehdr, e_type), {ET_EXEC, 0}, 256, 0, "it is no shared object for this machine"},
        {0, {}, 256, EM_AARCH64, "it is no shared object for this machine"},
        {offsetof(Elf64_Ehdr, e_phoff), std::vector<uint8_t>(far, far + 8), 256, 0,
         "its program headers lie outside the file"},
        {offsetof(Elf64_Ehdr, e_phentsize), {32, 0}, 256, 0, "its program headers lie outside the file"},
        {0, {}, 100, 0, "its program headers lie outside the file"},
        {offsetof(Elf64_Ehdr, e_shnum), {1, 0}, 256, 0,
         "its section headers lie outside the file (it is cut short)"},
        {0, {}, 255, 0, "segment 0 (bytes 0 to 256) lies outside the file of 255 bytes (it is cut short)"},
        {dynamic + offsetof(Elf64_Phdr, p_offset), std::vector<uint8_t>(far, far + 8), 256, 0,
         "segment 1 (bytes 9223372036854775792 to 9223372036854775824) lies outside the file of 256 bytes (it is "
         "cut short)"},
        {dynamic + offsetof(Elf64_Phdr, p_memsz), {8}, 256, 0,
         "segment 1 (bytes 192 to 224) lies outside the file of 256 bytes (it is cut short)"},
        {dynamic, {PT_NOTE}, 256, 0, "it has nothing to load or no dynamic section"},
    };
    for (const Row& row : rows)
    {
        // Each row changes a fresh image, so no change carries over to the next.
        std::vector<uint8_t> bytes = SmallestImage();
        std::copy(row.bytes.begin(), row.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(row.offset));
        // Cut only after the change, so that the changed bytes lie inside the full 256 when they
        // are copied.
        bytes.resize(row.length);
        // In this table 0 means EM_X86_64, so a row names a machine only where the machine is what
        // is tested.
        EXPECT_FALSE(CheckImageBytes(bytes.data(), bytes.size(), row.machine == 0 ? EM_X86_64 : row.machine, why))
            << row.why;
        EXPECT_EQ(why, row.why);
    }
}

TEST(HcRunValues, TheParametersSizeDecidesTheType)
{
    struct Row
    {
        const char* text;
        uint32_t size;
        bool accepted;
        std::vector<uint8_t> bytes;
    };
    // One byte takes true, false or 0 to 255; two bytes are signed, so 40000 is above 32767 and
    // refused; four are unsigned, so -1 is refused and 4294967295 just fits. Three bytes match no
    // type. The expected bytes are little-endian: -2 becomes FE FF.
    const Row rows[] = {
        {"true", 1, true, {1}},
        {"FALSE", 1, true, {0}},
        {"1", 1, true, {1}},
        {"255", 1, true, {255}},
        {"256", 1, false, {}},
        {"yes", 1, false, {}},
        {"-2", 2, true, {0xFE, 0xFF}},
        {"40000", 2, false, {}},
        {"0x10", 4, true, {0x10, 0, 0, 0}},
        {"4294967295", 4, true, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"-1", 4, false, {}},
        {"1.5", 4, false, {}},
        {"3", 3, false, {}},
    };
    for (const Row& row : rows)
    {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_EQ(EncodeValue(row.text, row.size, bytes, error), row.accepted) << row.text << " size " << row.size;
        if (row.accepted)
            EXPECT_EQ(bytes, row.bytes) << row.text;
        else
            EXPECT_FALSE(error.empty());
    }
}

TEST(HcRunValues, ArraysOfDoublesTakeAsManyValuesAsGiven)
{
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(EncodeValue("1,2,-0.5", 8, bytes, error));
    // The size of 8 selects doubles but does not limit their count: three values give 24 bytes.
    ASSERT_EQ(bytes.size(), 24u);
    double values[3];
    std::memcpy(values, bytes.data(), 24);
    EXPECT_EQ(values[0], 1.0);
    EXPECT_EQ(values[2], -0.5);
    EXPECT_EQ(DecodeValue(bytes.data(), 24), "1,2,-0.5");
    // The empty place between the commas is an error, not a zero, even though the size of 16 has
    // room for two values.
    EXPECT_FALSE(EncodeValue("1,,2", 16, bytes, error));
    EXPECT_EQ(error, "'' is not a number");
    // A size of 0 is taken as doubles as well.
    ASSERT_TRUE(EncodeValue("7", 0, bytes, error));
    EXPECT_EQ(bytes.size(), 8u);

    // Two bytes read back as a signed number, so FF FF is -1 and not 65535.
    const uint8_t word[2] = {0xFF, 0xFF};
    EXPECT_EQ(DecodeValue(word, 2), "-1");
    // A size without a type of its own is shown as hex digits in the order of the bytes.
    const uint8_t odd[3] = {0xAB, 0x01, 0x20};
    EXPECT_EQ(DecodeValue(odd, 3), "AB0120");
}

TEST(HcRunValues, CommonParametersAreKnownByNameInAnyCase)
{
    CParameter parameter{};
    EXPECT_TRUE(FindParameter("PT1", "oversamples", parameter));
    // The result holds the declared spelling, not the one searched for; messages rely on this to
    // show the proper name.
    EXPECT_STREQ(parameter.name, "Oversamples");
    EXPECT_EQ(parameter.pid, 0x05320041u);
    // A common parameter is found even when the class is not known.
    EXPECT_TRUE(FindParameter("Unknown", "CallerOid", parameter));
    EXPECT_EQ(parameter.pid, 0x03002060u);
    // The whole name has to match; a missing last letter is not forgiven.
    EXPECT_FALSE(FindParameter("PT1", "Oversample", parameter));
}

}  // namespace
