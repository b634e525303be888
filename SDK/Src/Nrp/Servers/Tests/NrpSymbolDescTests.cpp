/*
 * Builds type and symbol descriptors, lets them write their binary entries, and reads those
 * entries back through the NrpType and NrpSym accessors and the NrpCheck functions. EntryOf ties
 * the two halves of a write together: GetEntrySize gives the room and WriteEntry must fill exactly
 * that much. Descriptors refer to their element types by address, so an element is declared before
 * whatever uses it and outlives it. The later tests join lists of symbols into one download block
 * and pass it to a test server. Failing allocations are armed through HcPlatform::Kernel, whose
 * state lies outside the objects of a test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "NrpDeclaredTable.h"
#include "NrpJsonTestSupport.h"
#include "NrpSymbolDesc.h"
#include "NrpSymbolFormats.h"
#include "NrpSymbolValidator.h"
#include "NrpTestServer.h"

using namespace NrpTest;

namespace
{
// The buffer has exactly the size the descriptor announces, and WriteEntry must report the same
// number. A wrong sum in either method shows up here, before a test looks at a single field.
std::vector<uint8_t> EntryOf(CNrpDataTypeDesc& type)
{
    // Filling with 0xCC keeps a byte that WriteEntry skips from passing as a written zero, such as
    // a text terminator or a count of 0.
    std::vector<uint8_t> entry(type.GetEntrySize(), 0xCC);
    EXPECT_EQ(type.WriteEntry(entry.data()), entry.size());
    return entry;
}

std::vector<uint8_t> EntryOf(CNrpSymbolDesc& symbol)
{
    std::vector<uint8_t> entry(symbol.GetEntrySize(), 0xCC);
    EXPECT_EQ(symbol.WriteEntry(entry.data()), entry.size());
    return entry;
}

// The result points into the vector's own bytes, so it holds only while the vector lives and is
// not resized. Callers therefore keep the entry in a named variable.
const NrpDataTypeEntry* AsType(const std::vector<uint8_t>& entry)
{
    return reinterpret_cast<const NrpDataTypeEntry*>(entry.data());
}

const NrpSymbolEntry* AsSymbol(const std::vector<uint8_t>& entry)
{
    return reinterpret_cast<const NrpSymbolEntry*>(entry.data());
}

// Gives the 16 bytes as they lie in memory. Comparing them with the bytes in an entry also shows
// that the GUID is written in that same layout.
std::vector<uint8_t> GuidBytes(const HcGuid& guid)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&guid);
    return std::vector<uint8_t>(p, p + 16);
}

// Each array lists the operations in the order their slots must have, so the index is the expected
// slot number. A virtual method inserted or moved shifts all that follow it and fails here.
// MakeArrayGuid takes slot 8 because the array class adds it after the eight slots, 0 to 7, of
// CNrpDataTypeDesc.
TEST(SymbolDesc, OperationsInTheirSlots)
{
    const size_t type[] = {SlotOf(&CNrpDataTypeDesc::DeletingDestructor), SlotOf(&CNrpDataTypeDesc::SetAttributes),
                           SlotOf(&CNrpDataTypeDesc::SetEnumInfos),       SlotOf(&CNrpDataTypeDesc::GetEntrySize),
                           SlotOf(&CNrpDataTypeDesc::CollectTypes),       SlotOf(&CNrpDataTypeDesc::WriteEntry),
                           SlotOf(&CNrpDataTypeDesc::WriteEntryTail),     SlotOf(&CNrpDataTypeDesc::IsBaseType),
                           SlotOf(&CNrpArrayTypeDesc::MakeArrayGuid)};
    for (size_t i = 0; i < sizeof type / sizeof type[0]; ++i)
        EXPECT_EQ(type[i], i);
    const size_t symbol[] = {SlotOf(&CNrpSymbolDesc::Set), SlotOf(&CNrpSymbolDesc::SetAttributes),
                             SlotOf(&CNrpSymbolDesc::GetEntrySize), SlotOf(&CNrpSymbolDesc::CollectTypes),
                             SlotOf(&CNrpSymbolDesc::WriteEntry)};
    for (size_t i = 0; i < sizeof symbol / sizeof symbol[0]; ++i)
        EXPECT_EQ(symbol[i], i);
    // The deleting destructor frees an object made with its class's allocation when asked to.
    CNrpBaseTypeDesc element("INT", 2, 2, 0x06);
    // The object is held through the base class pointer, so the call has to reach the array's own
    // destructor through the table. The argument 1 asks for the memory to be freed as well, which
    // is why no delete follows.
    CNrpDataTypeDesc* made = new CNrpArrayTypeDesc(&element, 3, 0);
    ASSERT_NE(made, nullptr);
    made->DeletingDestructor(1);
}

TEST(SymbolDesc, BaseTypesTakeTheGuidOfTheirCode)
{
    // With code 0 the given GUID stands, and its presence adds 0x80 to the base flag 0x1. Without
    // a GUID the 0x80 is absent.
    CNrpBaseTypeDesc plain("X", 2, 2, 0, TestGuid(7));
    EXPECT_EQ(plain.Guid(), TestGuid(7));
    EXPECT_EQ(plain.Flags(), 0x1u | 0x80u);
    CNrpBaseTypeDesc none("Y", 2, 2, 0);
    EXPECT_EQ(none.Flags(), 0x1u);
    // A code other than 0 wins over the given GUID: 0x06 becomes the last byte of the 0x18071995
    // family and TestGuid(7) is dropped. The caller's flag 0x100 passes through, since it stands
    // for no part that the writer decides.
    CNrpBaseTypeDesc coded("INT", 2, 2, 0x06, TestGuid(7), 0x100);
    EXPECT_EQ(coded.Guid(), (HcGuid{0x18071995, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x06}}));
    EXPECT_EQ(coded.Flags(), 0x1u | 0x80u | 0x100u);
    EXPECT_TRUE(coded.IsBaseType());
    EXPECT_STREQ(coded.TypeName(), "");
    // Parts the entry's writing decides are never claimed by the caller's flags.
    CNrpBaseTypeDesc claimed("Z", 1, 17, 0, HcGuid{}, 0x200 | 0x800 | 0x1000 | 0x2000);
    EXPECT_EQ(claimed.Flags(), 0x1u);
}

TEST(SymbolDesc, ArraysAreNamedSizedAndGivenTheGuidOfTheirElementCode)
{
    // The bounds come from a count and a lower bound: 10 elements from 0 give [0..9], and 10 times
    // 2 bytes give 20. In the GUID, element code 0x06 turns into array code 0x0A, and the last
    // four bytes hold the count less one, here 9.
    CNrpBaseTypeDesc element("INT", 2, 2, 0x06);
    CNrpArrayTypeDesc array(&element, 10, 0);
    EXPECT_STREQ(array.Name(), "ARRAY [0..9] OF INT");
    EXPECT_STREQ(array.TypeName(), "INT");
    EXPECT_EQ(array.Size(), 20u);
    EXPECT_EQ(array.DataType(), 2u);
    EXPECT_EQ(array.Guid(), (HcGuid{0x18071995, 0, 0, {0, 0, 0, 0x0A, 0, 0, 0, 0x09}}));
    EXPECT_EQ(array.Flags() & 0x80u, 0u);  // the derived GUID keys the set and is not written
    EXPECT_EQ(array.GetEntrySize(), EntryOf(array).size());
    CNrpArrayTypeDesc one(&element, 10, 1);
    EXPECT_STREQ(one.Name(), "ARRAY [1..10] OF INT");
    // The upper bound is lower + count - 1 and needs more than 32 bits. From 2147483647 with
    // 0xFFFFFFFF elements it is 6442450941, which 32-bit arithmetic would wrap. The size,
    // 0xFFFFFFFF times 2, is likewise kept at full width.
    CNrpArrayTypeDesc low(&element, 2, INT32_MIN);
    EXPECT_STREQ(low.Name(), "ARRAY [-2147483648..-2147483647] OF INT");
    CNrpArrayTypeDesc high(&element, 0xFFFFFFFFu, INT32_MAX);
    EXPECT_STREQ(high.Name(), "ARRAY [2147483647..6442450941] OF INT");
    EXPECT_EQ(high.Size(), 0x1FFFFFFFEull);
    // A given GUID stays, and so does an element GUID of another family.
    CNrpArrayTypeDesc given(&element, 10, 0, TestGuid(1));
    EXPECT_EQ(given.Guid(), TestGuid(1));
    EXPECT_EQ(given.Flags() & 0x80u, 0x80u);
    // An array GUID is derived only from an element GUID of the coded family. An element with a
    // GUID of its own, or with a code that has no array counterpart such as 0x0F, leaves the array
    // with the empty GUID.
    CNrpBaseTypeDesc other("T", 2, 2, 0, TestGuid(2));
    CNrpArrayTypeDesc foreign(&other, 10, 0);
    EXPECT_EQ(foreign.Guid(), HcGuid{});
    CNrpBaseTypeDesc unknown("U", 2, 2, 0x0F);
    CNrpArrayTypeDesc noCode(&unknown, 10, 0);
    EXPECT_EQ(noCode.Guid(), HcGuid{});
}

TEST(SymbolDesc, TheArrayCodeTable)
{
    // Each row pairs an element code with the array code it must turn into. The codes follow no
    // formula, so each pair is listed.
    const uint8_t table[][2] = {{0x01, 0x03}, {0x02, 0x09}, {0x03, 0x08}, {0x04, 0x04}, {0x05, 0x0B}, {0x06, 0x0A},
                                {0x07, 0x05}, {0x08, 0x0D}, {0x09, 0x0C}, {0x0A, 0x06}, {0x0B, 0x0F}, {0x0C, 0x0E},
                                {0x0D, 0x17}, {0x0E, 0x18}, {0x10, 0x20}, {0x30, 0x21}};
    for (const auto& row : table)
    {
        CNrpBaseTypeDesc element("E", 1, 17, row[0]);
        // A count of 0x01020305 less one is 0x01020304. Its four bytes all differ, so the expected
        // 1, 2, 3, 4 proves both the subtraction and the order with the highest byte first.
        CNrpArrayTypeDesc array(&element, 0x01020305, 0);
        EXPECT_EQ(array.Guid(), (HcGuid{0x18071995, 0, 0, {0, 0, 0, row[1], 1, 2, 3, 4}})) << int(row[0]);
    }
}

TEST(SymbolDesc, TwoDimensionalArraysPointersAndReferences)
{
    CNrpBaseTypeDesc element("DINT", 4, 3, 0x07);
    // Arguments come in pairs of count and lower bound, one pair per dimension. 2 from 1 gives
    // 1..2 and 3 from 0 gives 0..2, and 2 * 3 * 4 bytes make the size of 24.
    CNrpArray2TypeDesc grid(&element, 2, 1, 3, 0);
    EXPECT_STREQ(grid.Name(), "ARRAY [1..2, 0..2] OF DINT");
    EXPECT_EQ(grid.Size(), 24u);
    // Both dimensions are put at the ends of the range at once, so each bound must be formatted
    // from a value wider than 32 bits. The second ends at -2147483648 + 4294967295 - 1 =
    // 2147483646.
    CNrpArray2TypeDesc extreme(&element, 0xFFFFFFFFu, INT32_MAX, 0xFFFFFFFFu, INT32_MIN);
    EXPECT_STREQ(extreme.Name(), "ARRAY [2147483647..6442450941, -2147483648..2147483646] OF DINT");
    CNrpArray2TypeDesc named("T_Grid", &element, 2, 1, 3, 0);
    EXPECT_STREQ(named.Name(), "T_Grid");
    // A pointer is 8 bytes whatever it points to, yet it reports the type id of its element, here
    // 3 for DINT.
    CNrpPointerTypeDesc pointer(&element);
    EXPECT_STREQ(pointer.Name(), "POINTER TO DINT");
    EXPECT_STREQ(pointer.TypeName(), "DINT");
    EXPECT_EQ(pointer.Size(), 8u);
    EXPECT_EQ(pointer.DataType(), 3u);
    CNrpReferenceTypeDesc reference(&element);
    EXPECT_STREQ(reference.Name(), "REFERENCE TO DINT");
    CNrpReferenceTypeDesc namedReference("R", &element);
    EXPECT_STREQ(namedReference.Name(), "R");
}

TEST(SymbolDesc, NoMemoryForAFormattedNameGivesTheEmptyName)
{
    CNrpBaseTypeDesc element("INT", 2, 2, 0x06);
    // The next pool allocation fails, which is the one for the formatted name. A constructor
    // cannot return an error, so the object stays usable with an empty string, not a null pointer.
    // The failure is armed again below so that the second constructor meets one of its own.
    HcPlatform::Kernel::FailNthPoolAllocation(1);
    CNrpArrayTypeDesc array(&element, 10, 0);
    EXPECT_STREQ(array.Name(), "");
    HcPlatform::Kernel::FailNthPoolAllocation(1);
    CNrpPointerTypeDesc pointer(&element);
    EXPECT_STREQ(pointer.Name(), "");
}

TEST(SymbolDesc, AliasesAndMembersTakeTheirElementsValues)
{
    // An alias keeps its own name and takes GUID, size and type id from the element. Its flags are
    // 3 without 0x80, although Guid() answers the element's GUID: having a GUID and marking one as
    // written in the entry are separate things.
    CNrpBaseTypeDesc element("INT", 2, 2, 0x06);
    CNrpAliasTypeDesc alias("T_Count", &element, "a count");
    EXPECT_STREQ(alias.TypeName(), "INT");
    EXPECT_EQ(alias.Guid(), element.Guid());
    EXPECT_EQ(alias.Size(), 2u);
    EXPECT_EQ(alias.DataType(), 2u);
    EXPECT_EQ(alias.Flags(), 3u);
    CNrpMemberDesc member("m", &element, 6);
    EXPECT_EQ(member.Offset(), 6u);
    EXPECT_EQ(member.Flags(), 3u);
}

TEST(SymbolDesc, AStructureOfSizeZeroIsTheSumOfItsMembers)
{
    CNrpBaseTypeDesc i("INT", 2, 2, 0x06), d("DINT", 4, 3, 0x07), l("LREAL", 8, 5, 0x0E);
    // The offsets are packed, 0, 2 and 6, and no size is passed for the structure. Its size is
    // then 2 + 4 + 8 = 14, with no padding added for the 8-byte member.
    CNrpMemberDesc members[3] = {{"a", &i, 0}, {"b", &d, 2}, {"c", &l, 6}};
    CNrpStructTypeDesc type("ST_S", TestGuid(1), 3, members);
    EXPECT_EQ(type.Size(), 14u);
    EXPECT_EQ(type.DataType(), 65u);
    std::vector<uint8_t> entry = EntryOf(type);
    // The check comes first and stops the test on failure, because the walk below follows the
    // lengths stored in the entry. A wrong length would send it outside the buffer.
    ASSERT_TRUE(NrpCheckDataTypeEntry(entry.data(), entry.size()));
    const NrpDataTypeEntry* e = AsType(entry);
    ASSERT_EQ(NrpTypeSubItemCount(e), 3u);
    const char* names[] = {"a", "b", "c"};
    const NrpDataTypeEntry* item = NrpTypeFirstSubItem(e);
    // NrpTypeNext steps to the following sub-item. The step after the third item yields a pointer
    // past the list, which is not read because k ends the loop.
    for (int k = 0; k < 3; ++k, item = NrpTypeNext(item))
    {
        EXPECT_STREQ(NrpTypeName(item), names[k]);
        EXPECT_EQ(NrpTypeLength(item), members[k].GetEntrySize());
        EXPECT_EQ(NrpTypeOffset(item), members[k].Offset());
        EXPECT_EQ(NrpTypeFlags(item), 3u);
    }
    EXPECT_EQ(GuidBytes(TestGuid(1)), std::vector<uint8_t>(NrpTypeGuid(e), NrpTypeGuid(e) + 16));
}

TEST(SymbolDesc, EveryVariantWritesExactlyItsEntrySize)
{
    CNrpBaseTypeDesc element("INT", 2, 2, 0x06);
    // The second attribute has an empty value, so the size count must still include its terminator
    // although its length is 0.
    const NrpAttributeDesc attributes[2] = {{"unit", "rpm"}, {"empty", ""}};
    // Enumeration values are handed over by address, so these variables must live until the
    // entries are written.
    const int16_t one = 1, two = 2;
    const NrpEnumDesc enums[2] = {{"One", &one}, {"Two", &two}};
    CNrpMemberDesc members[2] = {{"a", &element, 0, "first", 1, attributes, 2, enums}, {"b", &element, 2}};

    CNrpBaseTypeDesc base("B", 2, 2, 0, HcGuid{}, 0, "base");
    CNrpDataTypeDesc general("E_Mode", "INT", 2, TestGuid(1), 2, 0, "modes", 2, attributes, 2, enums);
    CNrpAliasTypeDesc alias("T", &element, nullptr, 2, attributes, 2, enums);
    CNrpStructTypeDesc structure("ST", TestGuid(2), 2, members, 0, 0, "s", 1, attributes);
    CNrpStructTypeDesc plain("ST2", HcGuid{}, 2, members);
    CNrpArrayTypeDesc array(&element, 3, -1, TestGuid(3), 0, "array");
    CNrpArray2TypeDesc array2(&element, 2, 0, 2, 5);
    CNrpPointerTypeDesc pointer(&element, TestGuid(4), 0, "pointer");
    CNrpReferenceTypeDesc reference(&element);
    // The list mixes forms with and without GUID, comment, attributes, enumeration and given name,
    // since each optional part adds to the size separately. A structure member is included because
    // it is written as a type entry too.
    CNrpDataTypeDesc* all[] = {&element, &base, &general, &alias, &structure, &plain, &array, &array2, &pointer,
                               &reference, &members[0]};
    for (CNrpDataTypeDesc* type : all)
    {
        // The exact size: the install check finds every part inside it.
        std::vector<uint8_t> entry = EntryOf(*type);
        EXPECT_EQ(NrpTypeLength(AsType(entry)), entry.size()) << type->Name();
        EXPECT_TRUE(NrpCheckDataTypeEntry(entry.data(), entry.size())) << type->Name();
        EXPECT_EQ(NrpGetU32(entry.data(), NrpTypeField::Version), 1u) << type->Name();
        EXPECT_STREQ(NrpTypeName(AsType(entry)), type->Name());
    }
    std::vector<uint8_t> withAll = EntryOf(general);
    const NrpDataTypeEntry* e = AsType(withAll);
    // The caller passed flags 0, so the writer added each bit beyond 0x1 for a part it wrote: 0x80
    // for the GUID, 0x1000 for the attributes and 0x2000 for the enumeration.
    EXPECT_EQ(NrpTypeFlags(e), 0x1u | 0x80u | 0x1000u | 0x2000u);
    EXPECT_STREQ(NrpTypeComment(e), "modes");
    ASSERT_NE(DataTypeAttributes(e), nullptr);
    EXPECT_EQ(NrpGetU16(DataTypeAttributes(e), 0), 2u);
    EXPECT_STREQ(NrpTypeAttributeValue(e, "unit", true), "rpm");
    const uint8_t* list = DataTypeEnumInfos(e);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(NrpGetU16(list, 0), 2u);
    // The list starts with a 2-byte count and a 1-byte name length, so the first name is at 3.
    // "One" with its terminator takes 4 bytes, which puts the 2-byte value at 7, written below as
    // 2 + 5.
    EXPECT_STREQ(reinterpret_cast<const char*>(list + 3), "One");
    EXPECT_EQ(NrpGetU16(list, 2 + 5), 1u);
    std::vector<uint8_t> arrayEntry = EntryOf(array);
    EXPECT_EQ(NrpTypeDims(AsType(arrayEntry)), 1u);
    // The lower bound is read back as -1, so it has to survive as a signed number, while the count
    // of 3 is stored in place of an upper bound.
    EXPECT_EQ(NrpTypeArrayInfo(AsType(arrayEntry), 0).lower, -1);
    EXPECT_EQ(NrpTypeArrayInfo(AsType(arrayEntry), 0).count, 3u);
    std::vector<uint8_t> grid = EntryOf(array2);
    EXPECT_EQ(NrpTypeDims(AsType(grid)), 2u);
    EXPECT_EQ(NrpTypeArrayInfo(AsType(grid), 1).lower, 5);
}

TEST(SymbolDesc, AGuidComesBeforeTheAttributes)
{
    const NrpAttributeDesc unit[1] = {{"unit", "rpm"}};
    CNrpDataTypeDesc type("T", "", 4, TestGuid(5), 19, 0, nullptr, 1, unit);
    std::vector<uint8_t> entry = EntryOf(type);
    const NrpDataTypeEntry* e = AsType(entry);
    const uint8_t* guid = NrpTypeGuid(e);
    ASSERT_NE(guid, nullptr);
    EXPECT_EQ(GuidBytes(TestGuid(5)), std::vector<uint8_t>(guid, guid + 16));
    // The attributes begin directly behind the 16 GUID bytes because this type has no part that
    // would lie between them. Were the two written the other way round, the entry would have the
    // same length and flags, so only the positions can show the order.
    EXPECT_EQ(DataTypeAttributes(e), guid + 16);
    EXPECT_EQ(NrpGetU16(DataTypeAttributes(e), 0), 1u);
}

TEST(SymbolDesc, SymbolEntriesJoinPrefixAndName)
{
    CNrpBaseTypeDesc element("INT", 2, 2, 0x06);
    const NrpAttributeDesc attributes[1] = {{"unit", "mm"}};
    CNrpSymbolDesc symbol("counter", "Prog.", &element, 0x4040, 12, NRP_SYMF_TYPEGUID | NRP_SYMF_READONLY, "c", 1,
                          attributes);
    std::vector<uint8_t> entry = EntryOf(symbol);
    const NrpSymbolEntry* s = AsSymbol(entry);
    EXPECT_EQ(NrpSymLength(s), entry.size());
    // Prefix and name are joined without a separator, so the dot has to be in the prefix. The
    // length of 12 is 5 for "Prog." and 7 for "counter", without the terminator.
    EXPECT_STREQ(NrpSymName(s), "Prog.counter");
    EXPECT_EQ(NrpSymNameLength(s), 12u);
    EXPECT_STREQ(NrpSymTypeName(s), "INT");
    EXPECT_STREQ(NrpSymComment(s), "c");
    EXPECT_EQ(NrpSymGroup(s), 0x4040u);
    EXPECT_EQ(NrpSymOffset(s), 12u);
    EXPECT_EQ(NrpSymSize(s), 2u);
    EXPECT_EQ(NrpSymDataType(s), 2u);
    // The caller passed the first two flags, and the attribute flag was added by the descriptor
    // because an attribute is present.
    EXPECT_EQ(NrpSymFlags(s), NRP_SYMF_TYPEGUID | NRP_SYMF_READONLY | NRP_SYMF_ATTRIBUTES);
    EXPECT_EQ(GuidBytes(element.Guid()), std::vector<uint8_t>(NrpSymGuid(s), NrpSymGuid(s) + 16));
    EXPECT_EQ(NrpGetU16(SymbolAttributes(s), 0), 1u);
    EXPECT_EQ(NrpCheckSymbolArea(entry.data(), entry.size(), 1), NrpAreaCheck::Ok);
    // Without a GUID a caller's flag 8 is not written, so the sizes stay equal.
    CNrpBaseTypeDesc bare("X", 2, 2, 0);
    CNrpSymbolDesc plain("x", nullptr, &bare, 0x4040, 0, NRP_SYMF_TYPEGUID);
    std::vector<uint8_t> plainEntry = EntryOf(plain);
    EXPECT_EQ(NrpSymFlags(AsSymbol(plainEntry)), 0u);
    // Without a type: size and id 0.
    CNrpSymbolDesc untyped("u", "P.", nullptr, 0x4040, 0);
    std::vector<uint8_t> untypedEntry = EntryOf(untyped);
    EXPECT_EQ(NrpSymSize(AsSymbol(untypedEntry)), 0u);
    EXPECT_STREQ(NrpSymTypeName(AsSymbol(untypedEntry)), "");
}

// The types that one symbol's CollectTypes puts into a new set.
std::vector<CNrpDataTypeDesc*> Collected(CNrpSymbolDesc& symbol, bool skipBaseTypes)
{
    using Node = CGuardedHashMap128::Node;
    // The set starts with room for 2 nodes and 7 buckets on the stack. Being so small, it has to
    // grow when a symbol uses more than two types. The set is declared last, so it is destroyed
    // before the memory it works in.
    alignas(Node) uint8_t first[CGuardedHashMap128::BlockSize(2)];
    std::atomic<Node*> buckets[7];
    CGuardedHashMap128 set;
    set.Init(buckets, 7, CGuardedHashMap128::FormatBlock(first, 2));
    EXPECT_TRUE(symbol.CollectTypes(set, skipBaseTypes));
    std::vector<CNrpDataTypeDesc*> types;
    // The stored values are the descriptors themselves, so the returned pointers refer to the
    // caller's objects. They come in the order of the hash map, not in the order in which they
    // were collected.
    set.ForEach([&](const NrpKey128&, void* value) { types.push_back(static_cast<CNrpDataTypeDesc*>(value)); });
    return types;
}

TEST(SymbolDesc, CollectTypesAddsEachUsedTypeOnce)
{
    CNrpBaseTypeDesc element("INT", 2, 2, 0x06);
    CNrpMemberDesc members[2] = {{"a", &element, 0}, {"b", &element, 2}};
    CNrpStructTypeDesc type("ST", TestGuid(1), 2, members);
    CNrpSymbolDesc symbol("s", nullptr, &type, 0x4040, 0);
    // INT is reached through both members but counts once, and not at all when base types are
    // skipped. The members are passed through and are not collected themselves.
    EXPECT_EQ(Collected(symbol, true), (std::vector<CNrpDataTypeDesc*>{&type}));
    std::vector<CNrpDataTypeDesc*> all = Collected(symbol, false);
    ASSERT_EQ(all.size(), 2u);
    // The order depends on the hash of the keys, so either one is accepted.
    EXPECT_TRUE((all[0] == &type && all[1] == &element) || (all[0] == &element && all[1] == &type));
    // Through arrays and pointers, and a set that grows past its first nodes.
    CNrpArrayTypeDesc array(&type, 3, 0, TestGuid(2));
    CNrpPointerTypeDesc pointer(&array, TestGuid(3));
    CNrpSymbolDesc deep("d", nullptr, &pointer, 0x4040, 0);
    // The four are the pointer, its array, the structure and INT, two more than the first block of
    // nodes holds.
    EXPECT_EQ(Collected(deep, false).size(), 4u);
    CNrpSymbolDesc untyped("u", nullptr, nullptr, 0x4040, 0);
    EXPECT_TRUE(Collected(untyped, false).empty());
}

TEST(SymbolDesc, TheDownloadBlockHoldsSymbolsInOrderThenTheirTypes)
{
    DeclaredProgram program;
    void* block = BuildDeclaredDownload(program);
    ASSERT_NE(block, nullptr);
    // The header is copied out, which avoids reading the structure in place. Behind it lie the
    // symbol area and then the type area, each found by adding the length of what comes before it.
    NrpSymbolDownloadHeader header;
    std::memcpy(&header, block, sizeof header);
    const uint32_t symbolCount = sizeof program.symbols / sizeof program.symbols[0];
    EXPECT_EQ(header.symbolCount, symbolCount);
    EXPECT_EQ(header.dynamicHandles, 0u);
    EXPECT_EQ(header.flags, 1u);
    const uint8_t* symbols = static_cast<const uint8_t*>(block) + sizeof header;
    ASSERT_EQ(NrpCheckSymbolArea(symbols, header.symbolAreaLength, header.symbolCount), NrpAreaCheck::Ok);
    // Walks the area by the stored lengths and compares each with the descriptor at the same
    // index. This proves that the block keeps the order of the declaration and does not sort by
    // name.
    const uint8_t* at = symbols;
    for (uint32_t i = 0; i < symbolCount; ++i)
    {
        const auto* s = reinterpret_cast<const NrpSymbolEntry*>(at);
        EXPECT_EQ(NrpSymLength(s), program.symbols[i].GetEntrySize());
        at += NrpSymLength(s);
    }
    EXPECT_STREQ(NrpSymName(reinterpret_cast<const NrpSymbolEntry*>(symbols)), "Prog.counter");
    EXPECT_EQ(NrpCheckDataTypeArea(symbols + header.symbolAreaLength, header.dataTypeAreaLength, header.dataTypeCount),
              NrpAreaCheck::Ok);
    // Every type the symbols use, once: 15 base types, E_Mode, ST_Point, the INT and BYTE arrays,
    // the grid, ST_Data with its pointer, the point array and T_Raw.
    EXPECT_EQ(header.dataTypeCount, 24u);

    // The download form is taken as it is.
    CNrpTestServer server;
    NrpSymbolData* table = server.AllocSymbolDataFromDownload(&header, symbols, symbols + header.symbolAreaLength, 0,
                                                              nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->symbolCount, symbolCount);
    EXPECT_EQ(table->dataTypeCount, 24u);
    // The server still has its table loaded after the test has passed its own pointer to
    // FreeSymbolData. The block belongs to the test as well and is released separately with
    // HcMemFree.
    server.NrpSymbolDownload2(table);
    server.FreeSymbolData(table);
    EXPECT_TRUE(server.IsSymbolTableLoaded());
    HcMemFree(block);

    // Sorted while building, every name is found.
    CNrpTestServer sorted;
    ASSERT_TRUE(InstallDeclared(sorted, program));
    // The name is asked for in another case than declared, "Prog.counter", so the lookup has to
    // ignore case as well as find its way through the sorted index.
    const NrpSymbolEntry* counter = sorted.NrpFindSymbol("prog.COUNTER", nullptr, 0);
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(NrpSymSize(counter), 2u);
    const NrpDataTypeEntry* data = sorted.NrpFindDataType("ST_Data", nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(NrpTypeSubItemCount(data), 7u);
    EXPECT_STREQ(NrpTypeAttributeValue(DataTypeSubItem(data, 0), "unit", true), "rpm");
    EXPECT_NE(sorted.NrpFindDataType("ARRAY [0..1] OF ST_Point", nullptr), nullptr);
    EXPECT_NE(sorted.NrpFindDataType("ARRAY [1..2, 0..2] OF DINT", nullptr), nullptr);
    // A handle for a path inside a symbol needs more than the symbol list: the server has to go
    // through ST_Data to pt and on to y by the installed types.
    EXPECT_NE(sorted.HandleOf("Prog.data.pt.y"), 0u);
}

TEST(SymbolDesc, BuildSymbolDownloadRefusals)
{
    CNrpBaseTypeDesc element("INT", 2, 2, 0x06);
    CNrpSymbolDesc symbol("s", nullptr, &element, 0x4040, 0);
    CNrpSymbolDesc* list[1] = {&symbol};
    void* block = nullptr;
    // A missing result pointer, a missing list with a count of 1 and an empty place in the list
    // are each refused with E_POINTER.
    EXPECT_EQ(BuildSymbolDownload(1, list, nullptr), E_POINTER);
    EXPECT_EQ(BuildSymbolDownload(1, nullptr, &block), E_POINTER);
    CNrpSymbolDesc* holes[1] = {nullptr};
    EXPECT_EQ(BuildSymbolDownload(1, holes, &block), E_POINTER);
    // A type whose bytes pass 32 bits.
    CNrpArrayTypeDesc huge(&element, 0xFFFFFFFFu, 0);
    CNrpSymbolDesc big("big", nullptr, &huge, 0x4040, 0);
    CNrpSymbolDesc* bigList[1] = {&big};
    // The array has 0xFFFFFFFF * 2 = 0x1FFFFFFFE bytes, more than a 32-bit size field can hold, so
    // the build is refused instead of writing a truncated size. HRESULT is signed, hence the cast
    // before comparing with a code whose top bit is set.
    EXPECT_EQ(uint32_t(BuildSymbolDownload(1, bigList, &block)), 0x9811070Au);
    EXPECT_EQ(block, nullptr);
    // Nothing declared: a header alone.
    ASSERT_EQ(BuildSymbolDownload(0, nullptr, &block), S_OK);
    NrpSymbolDownloadHeader header;
    std::memcpy(&header, block, sizeof header);
    EXPECT_EQ(header.symbolCount, 0u);
    EXPECT_EQ(header.dataTypeCount, 0u);
    HcMemFree(block);
}

TEST(SymbolDesc, NoMemoryAtAnyStepAnswersNoMemoryAndLeavesNothing)
{
    DeclaredProgram program;  // 24 types: the set grows past its first 20 nodes
    // Counted after the program is built, because formatted names take pool memory that stays in
    // use through the loop. What remains beyond this number after a failed build is a leak.
    const size_t before = HcPlatform::Kernel::PoolLedger().LiveCount();
    bool failedOnce = false;
    // Round nth lets nth - 1 allocations succeed and fails the next. The first round that returns
    // S_OK needed fewer allocations than nth, so each step has then been tried and the loop ends.
    for (uint64_t nth = 1; nth < 10; ++nth)
    {
        HcPlatform::Kernel::FailNthPoolAllocation(nth);
        CNrpSymbolDesc* list[sizeof program.symbols / sizeof program.symbols[0]];
        for (size_t i = 0; i < sizeof list / sizeof list[0]; ++i)
            list[i] = &program.symbols[i];
        void* block = nullptr;
        HRESULT result = BuildSymbolDownload(uint32_t(sizeof list / sizeof list[0]), list, &block);
        // Disarmed before anything else runs, since a build that succeeded has not used up the
        // armed failure and a later allocation would meet it.
        HcPlatform::Kernel::FailNthPoolAllocation(0);
        if (result == S_OK)
        {
            HcMemFree(block);
            break;
        }
        failedOnce = true;
        EXPECT_EQ(uint32_t(result), 0x9811070Au) << nth;
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(HcPlatform::Kernel::PoolLedger().LiveCount(), before) << nth;
    }
    // Guards against a loop that proves nothing, as it would if the first build succeeded at once.
    EXPECT_TRUE(failedOnce);
}
}  // namespace
