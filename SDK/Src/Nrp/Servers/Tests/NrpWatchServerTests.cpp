/*
 * These tests drive the watch server through a test subclass, from its state at construction to
 * the building, replacing and clearing of symbol tables. Table images are written as bytes,
 * wrapped in a download header and handed to Install, or passed straight to the Alloc calls when a
 * table is to be built without going into service. A good install replaces the current table and
 * steps the symbol version, and handle numbers carry that version in their top byte. A refused
 * install must leave table, handles and version as they were, so the refusal tests put a good
 * table in service first. Pool failures are armed by allocation count, which makes the order of
 * allocations part of what is tested.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "HcNtKernelControl.h"
#include "HcTestSupport.h"
#include "NrpMemoryStream.h"
#include "NrpTestServer.h"
#include "NrpTestTables.h"

using namespace NrpTest;
using HcPlatform::SlotOf;

namespace
{
// MinNrpWatchSize is planted under this key. If the path differed from the one the server reads,
// the cases 4097 and 8192 would come out as the default of 4096.
const char16_t* SYSTEM_KEY = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Quorvel\\Halcyra3\\System";
// Closing message of a failed build; where a more specific message is logged too, it comes before
// this one.
const char* FAILED = "CNrpWatchServerR0::AllocSymbolData, failed!";

// The registry value is held to a floor and not rounded: 100 is raised to 4096, 4097 stays 4097,
// and a missing value gives 4096.
TEST(WatchServer, MinimumWatchSizeFromTheRegistry)
{
    struct
    {
        bool present;
        uint32_t value;
        uint32_t expected;
    } cases[] = {{true, 100, 4096}, {true, 4096, 4096}, {true, 4097, 4097}, {true, 8192, 8192}, {false, 0, 4096}};
    for (const auto& c : cases)
    {
        // The reset drops the value of the previous case. Without it the last case, which plants
        // nothing, would still find 8192.
        HcPlatform::Kernel::Reset();
        if (c.present)
            HcPlatform::Kernel::SetRegistryDword(SYSTEM_KEY, u"MinNrpWatchSize", c.value);
        CNrpTestServer server;
        EXPECT_EQ(server.MinWatchSize(), c.expected) << c.value;
    }
}

// A null table argument means the current table. With none in service the counts and lengths are 0
// and the areas null, so callers need no check of their own before asking.
TEST(WatchServer, BeforeTheFirstDownloadThereIsNothing)
{
    CNrpTestServer server;
    EXPECT_EQ(server.SymbolVersion(), 0);
    EXPECT_FALSE(server.IsSymbolTableLoaded());
    EXPECT_EQ(server.SymbolCount(nullptr), 0u);
    EXPECT_EQ(server.DataTypeCount(nullptr), 0u);
    EXPECT_EQ(server.SymbolAreaLength(nullptr), 0u);
    EXPECT_EQ(server.DataTypeAreaLength(nullptr), 0u);
    EXPECT_EQ(server.SymbolArea(nullptr), nullptr);
    EXPECT_EQ(server.DataTypeArea(nullptr), nullptr);
    EXPECT_EQ(server.ContextState(), 1u);
    EXPECT_EQ(server.TakeInvokeId(), 1u);
    // The per-client mode map: 97 buckets and four nodes in its first block.
    CGuardedHashMap64& map = server.m_clientModes;
    EXPECT_EQ(map.BucketCount(), 97u);
    EXPECT_EQ(map.NodeCount(), 4u);
    EXPECT_EQ(map.EntryCount(), 0u);
    // The keys 97, 194, 291 and 388 all leave remainder 0 for 97 buckets, so the four nodes form
    // one chain and the lookup of 291 further down has to walk it.
    for (uint64_t key = 1; key <= 4; ++key)
        EXPECT_TRUE(map.HashMap64Set(key * 97, uint32_t(key)));  // one bucket
    // Key 5 falls into an empty bucket and is still refused: the nodes have run out, and the map
    // does not take a further block by itself.
    EXPECT_FALSE(map.HashMap64Set(5, 5));
    uint32_t mode = 0;
    EXPECT_TRUE(map.HashMap64Get(3 * 97, &mode));
    EXPECT_EQ(mode, 3u);
}

// Pins the virtual table layout. Inserting, removing or moving a virtual method shifts the slots
// after it and breaks callers that go by slot number.
TEST(WatchServer, OperationsInTheirSlotOrder)
{
    using S = CNrpWatchServerR0;
    // After the device base's 52 operations.
    const size_t slots[] = {
        SlotOf(&S::AddNotification),           SlotOf(&S::DeleteNotification),
        SlotOf(&S::NrpReadValue),              SlotOf(&S::NrpWriteValue),
        SlotOf(&S::NrpGetCurrentTime),         SlotOf(&S::GetNotificationTick),
        SlotOf(&S::SetNotificationTick),       SlotOf(&S::NrpGetCycleTime),
        SlotOf(&S::CreateNotificationContexts), SlotOf(&S::GrowNotificationContexts),
        SlotOf(&S::ClearNotificationContexts), SlotOf(&S::CompletePendingRequest),
        SlotOf(&S::NrpGetDataAddress),         SlotOf(&S::AddSymbolData),
        SlotOf(&S::RemoveSymbolData),          SlotOf(&S::ReplaceSymbolData),
        SlotOf(&S::NrpAllocResponse),          SlotOf(&S::NrpSendResponse),
        SlotOf(&S::AllocSymbolData),           SlotOf(&S::AllocSymbolDataFromDownload),
        SlotOf(&S::ExpandSymbolArea),          SlotOf(&S::CountArrayPersistentParts),
        SlotOf(&S::CountPersistentParts),      SlotOf(&S::WriteArrayPersistentRecords),
        SlotOf(&S::WritePersistentRecords),    SlotOf(&S::CountArrayInterfacePointers),
        SlotOf(&S::CountArrayElements),        SlotOf(&S::CountInterfacePointers),
        SlotOf(&S::WriteArrayInterfacePointers), SlotOf(&S::WriteArrayElementAddresses),
        SlotOf(&S::WriteInterfacePointers),    SlotOf(&S::FreeSymbolData),
        SlotOf(&S::PrepareSymbolOnlineChange), SlotOf(&S::NrpSymbolDownload2),
        SlotOf(&S::SymbolUpload),              SlotOf(&S::DataTypeUpload),
        SlotOf(&S::ClearSymbols),              SlotOf(&S::NrpHandleToName),
        SlotOf(&S::NrpNameByAddress),          SlotOf(&S::NrpTypeSubPath),
        SlotOf(&S::NrpResolveHandleData),      SlotOf(&S::NrpFindDataType),
        SlotOf(&S::NrpGetDynSymbolArrayEntry), SlotOf(&S::NrpAllocHandleEntry),
        SlotOf(&S::NrpGetHandleByName),        SlotOf(&S::NrpParseSymbol),
        SlotOf(&S::NrpLinearFromIndices),      SlotOf(&S::NrpIndicesFromLinear),
        SlotOf(&S::NrpReleaseHandle),          SlotOf(&S::NrpHandleEntryTaken),
        SlotOf(&S::NrpIncreaseDynSymPool),     SlotOf(&S::NrpFindSymbol),
        SlotOf(&S::NrpGetEventSource),         SlotOf(&S::NrpGetTimeProvider),
        SlotOf(&S::NrpSymbolVersionChanged),   SlotOf(&S::NrpGetHandleTypeInfo),
        SlotOf(&S::NrpGetMethodContext),       SlotOf(&S::PerformSymbolOnlineChange),
        SlotOf(&S::NrpGetTimeModeOffset),      SlotOf(&S::NrpFindTypeAtOffset),
        SlotOf(&S::NrpFindTypeAtAddress),      SlotOf(&S::IsSymbolTableLoaded),
        SlotOf(&S::SymbolCount),               SlotOf(&S::DataTypeCount),
        SlotOf(&S::SymbolAreaLength),          SlotOf(&S::DataTypeAreaLength),
        SlotOf(&S::SymbolArea),                SlotOf(&S::DataTypeArea),
        SlotOf(&S::NrpSendMessage),            SlotOf(&S::NrpGetOwnAddr),
        SlotOf(&S::Lock),                      SlotOf(&S::Unlock),
        SlotOf(&S::MemAllocate),               SlotOf(&S::MemFree),
        SlotOf(&S::SavePersistentImage),       SlotOf(&S::ApplyPersistentImage),
        SlotOf(&S::WritePersistentImage),      SlotOf(&S::WritePersistentTypes),
        SlotOf(&S::LoadDataTypeTable),         SlotOf(&S::RestorePersistentData),
        SlotOf(&S::ReleaseInterfacePointers),  SlotOf(&S::NrpNotifyHook),
        SlotOf(&S::NrpNotifyMethodResult),     SlotOf(&S::NrpNotifyMethodGroupHook),
        SlotOf(&S::JsonRequest),               SlotOf(&S::JsonRequestToBuffer),
        SlotOf(&S::NrpGetJsonTime),            SlotOf(&S::NrpGetTypeNameAt),
        SlotOf(&S::JsonToValue),               SlotOf(&S::GetValueJson),
        SlotOf(&S::WriteValueJson),            SlotOf(&S::GetDataTypeLayoutJson),
        SlotOf(&S::WriteDataTypeLayoutJson),   SlotOf(&S::NrpGetSymbolEntryByName),
        SlotOf(&S::NrpGetDataTypeEntryByName), SlotOf(&S::NrpGetUsedTypeNames),
        SlotOf(&S::NrpGetTypeNameByPath),      SlotOf(&S::NrpGetHandleAddress),
    };
    // The list is in slot order, so entry i must sit in slot 52 + i: AddNotification in 52,
    // DeleteNotification in 53. The first index that fails shows where the order departs.
    for (size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i)
        EXPECT_EQ(slots[i], 52 + i) << i;
    // The device base's operations that the server answers keep their slots.
    EXPECT_EQ(SlotOf(&S::DeletingDestructor), 0u);
    // An override takes the slot of the method it overrides. A signature that no longer matched
    // would get a new slot at the end and leave the base's answer in place.
    EXPECT_EQ(SlotOf(&S::ReadWriteIndication), SlotOf(&CNrpDeviceR0::ReadWriteIndication));
    EXPECT_EQ(SlotOf(&S::DeviceNotificationConfirmation), 44u);
}

TEST(WatchServer, ThePlainServerAnswersWithoutData)
{
    // The watch server's own answers, under the test server's overrides.
    CNrpTestServer server;
    using S = CNrpWatchServerR0;
    // The qualified name S:: makes this a non-virtual call, so the watch server's own body runs
    // even where the test server overrides the method.
    EXPECT_EQ(server.S::NrpGetCycleTime(), 0u);
    IHcUnknown* provider = nullptr;
    EXPECT_EQ(server.S::NrpGetTimeProvider(&provider), E_NOTIMPL);
    uint32_t length = 4;
    EXPECT_EQ(server.S::NrpGetDataAddress(PLC_GROUP, 0, &length), nullptr);
    uint8_t bytes[4] = {};
    EXPECT_FALSE(server.S::ExpandSymbolArea(bytes, 4, bytes, 4));
    EXPECT_EQ(server.S::NrpNotifyHook(&server.ownAddress, 1, 0, 0, 0), E_NOTIMPL);
    EXPECT_EQ(server.S::NrpGetEventSource(), nullptr);
    EXPECT_EQ(server.S::NrpGetMethodContext(), nullptr);
    // Starts at 7 so that the 0 expected afterwards can only have been written by the call.
    uint64_t offset = 7;
    server.S::NrpGetTimeModeOffset(5, &offset);
    EXPECT_EQ(offset, 0u);
    EXPECT_TRUE(server.S::NrpNotifyMethodGroupHook(PLC_GROUP));
    EXPECT_EQ(server.S::NrpGetJsonTime(), 0u);
    // Starts non-null for the same reason: the failing call must itself clear the output pointer.
    void* object = &server;
    EXPECT_EQ(server.S::NrpGetObject(0x100000, HcGuid{}, &object), E_NOTIMPL);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(server.S::NrpFunctionTableSize(&server), 0u);
}

// A failed allocation costs only the map's nodes: inserts are refused from then on, while the rest
// of the server, such as its invoke ids, works as usual.
TEST(WatchServer, ConstructionGoesOnWithoutTheClientModeBlock)
{
    // Armed before the server exists, because the block is the first pool allocation the
    // constructor makes.
    HcPlatform::Kernel::FailNthPoolAllocation(1);
    CNrpTestServer server;
    EXPECT_EQ(server.m_clientModes.NodeCount(), 0u);
    EXPECT_FALSE(server.m_clientModes.HashMap64Set(1, 1));
    EXPECT_EQ(server.TakeInvokeId(), 1u);
}

// Null selects the table in service, a pointer selects that table, which need not be installed.
TEST(WatchServer, AccessorsReadTheCurrentOrTheGivenTable)
{
    CNrpTestServer server;
    TableImage image = PlantTable();
    ASSERT_TRUE(server.Install(image));
    EXPECT_TRUE(server.IsSymbolTableLoaded());
    EXPECT_EQ(server.SymbolCount(nullptr), image.symbolCount);
    EXPECT_EQ(server.DataTypeCount(nullptr), image.typeCount);
    EXPECT_EQ(server.SymbolAreaLength(nullptr), image.symbols.size());
    EXPECT_EQ(server.DataTypeAreaLength(nullptr), image.types.size());
    EXPECT_EQ(std::memcmp(server.SymbolArea(nullptr), image.symbols.data(), image.symbols.size()), 0);

    // This table is built while the planted one stays in service, and its counts of 1 symbol and 0
    // types set its answers apart from those of the current table.
    TableImage other = WriteTable({Symbol("G.v", "INT", 0, 2)}, {});
    std::vector<uint8_t> write = SymbolDataWrite(other);
    NrpSymbolDataHeader header{};
    std::memcpy(&header, write.data(), sizeof header);
    // In the write the symbol area starts at byte 64, after the header, and the data-type area
    // follows it without a gap, so its start depends on the length of the symbols.
    NrpSymbolData* table = server.AllocSymbolData(&header, write.data() + 64, write.data() + 64 + other.symbols.size());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(server.SymbolCount(table), 1u);
    EXPECT_EQ(server.DataTypeCount(table), 0u);
    EXPECT_EQ(server.SymbolArea(table), table->areas->symbolArea);
    // Building alone does not mark a table as loaded; that comes with the install.
    EXPECT_FALSE(table->loaded);
    // The pointer is passed by reference and set to null, so the caller is not left with a
    // dangling one.
    server.FreeSymbolData(table);
    EXPECT_EQ(table, nullptr);
}

// Clearing drops the table and its handles but not the version. Two installs give 2, and the
// install after the clear gives 3. Starting again at 1 would let a handle from an earlier table
// look current.
TEST(WatchServer, ClearSymbolsKeepsTheVersion)
{
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(PlantTable()));
    ASSERT_TRUE(server.Install(PlantTable()));
    EXPECT_EQ(server.SymbolVersion(), 2);
    server.ClearSymbols();
    EXPECT_FALSE(server.IsSymbolTableLoaded());
    EXPECT_EQ(server.CurrentTable(), nullptr);
    EXPECT_EQ(server.StaticHandleCount(), 0u);
    EXPECT_EQ(server.InactiveHandleCount(), 0u);
    EXPECT_FALSE(server.IsPoolRequestPending());
    ASSERT_TRUE(server.Install(PlantTable()));
    EXPECT_EQ(server.SymbolVersion(), 3);
}

// The table has ten nodes and does not grow. An invoke id that is already pending has its record
// replaced in place, so it takes no second node.
TEST(PendingRequests, TenEntriesAndOneEntryPerInvokeId)
{
    CNrpTestServer server;
    CNrpPendingRequestTable& table = server.PendingRequests();
    NrpPendingRecord records[11] = {};
    // The ids 5, 102, 199 and so on all leave remainder 5 when divided by 97, which puts the ten
    // nodes in one chain.
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_TRUE(table.Insert(5 + 97 * i, &records[i]));  // all in one bucket
    EXPECT_EQ(table.NodeCount(), 10u);
    // The eleventh distinct id finds no free node and is refused.
    EXPECT_FALSE(table.Insert(1000, &records[10]));
    // Id 296 is already in the chain, so this succeeds although the table is full, and the count
    // stays at 10.
    EXPECT_TRUE(table.Insert(5 + 97 * 3, &records[10]));  // already pending: the record is replaced
    EXPECT_EQ(table.Count(), 10u);
    NrpPendingRecord* found = nullptr;
    ASSERT_TRUE(table.Lookup(5 + 97 * 3, &found));
    EXPECT_EQ(found, &records[10]);
    // Takes 393 out of the middle of the chain. The second removal must report that nothing was
    // there, and 490, a neighbour with the same remainder, must still be found.
    EXPECT_TRUE(table.Remove(5 + 97 * 4));
    EXPECT_FALSE(table.Remove(5 + 97 * 4));
    EXPECT_FALSE(table.Lookup(5 + 97 * 4, &found));
    ASSERT_TRUE(table.Lookup(5 + 97 * 5, &found));
    EXPECT_EQ(found, &records[5]);
    // The removed node is free again, so id 1000, refused above, now fits.
    EXPECT_TRUE(table.Insert(1000, &records[0]));
    EXPECT_EQ(table.Count(), 10u);
}

// ---- Building ------------------------------------------------------------------------------------

TEST(SymbolBuild, RefusedDataLeavesTheOldTableServing)
{
    // Each input, the messages it gives, then the old table answering as before.
    auto base = []() { return WriteTable({Symbol("G.v", "INT", 0, 2), Symbol("G.w", "DINT", 4, 4)},
                                         {Struct("ST", 4, {Member("a", "INT", 0, 2, 2)})}); };
    // One input that must be refused. The messages are compared with the whole log, in order; an
    // empty list means the input is turned down before the build logs anything.
    struct Case
    {
        const char* name;
        // A function rather than ready bytes, so each input is put together only when its case
        // runs.
        std::function<std::vector<uint8_t>()> write;
        std::vector<std::string> messages;
    };
    // Pairs a sound table image with an altered header, for inputs where the entries themselves
    // are in order.
    auto withHeader = [](TableImage image, HeaderSpec header) { return SymbolDataWrite(image, header); };
    // Two types that name each other, with a symbol of the first one. Neither has an end that a
    // walk through the types could reach.
    auto cyclic = [](TypeSpec a, TypeSpec b) { return WriteTable({Symbol("G.v", a.name, 0, 4)}, {a, b}); };
    // The walk adds up entry lengths. Ending before or after the given size gives the "!=" text,
    // stepping past the size gives the ">" text, and the same pair exists for symbols and data
    // types.
    const std::string typesShort = "CNrpWatchServerR0::AllocSymbolData, offs != m_nDataTSize!";
    const std::string typesPassed = "CNrpWatchServerR0::AllocSymbolData, offs > m_nDataTSize!";
    const std::string symbolsShort = "CNrpWatchServerR0::AllocSymbolData, offs != m_nSymSize!";
    const std::string symbolsPassed = "CNrpWatchServerR0::AllocSymbolData, offs > m_nSymSize!";
    std::vector<Case> cases = {
        {"symbol area one byte longer than its entries",
         [&]() {
             TableImage i = base();
             // The symbol count is unchanged, so the walk finishes its entries with one byte of
             // the area left over.
             i.symbols.push_back(0);
             return SymbolDataWrite(i);
         },
         {symbolsShort, FAILED}},
        {"symbol area one byte shorter than its entries",
         [&]() {
             TableImage i = base();
             // The last entry still states its full length, which now reaches one byte past the
             // area.
             i.symbols.pop_back();
             return SymbolDataWrite(i);
         },
         {symbolsPassed, FAILED}},
        {"data-type area one byte longer",
         [&]() {
             TableImage i = base();
             i.types.push_back(0);
             return SymbolDataWrite(i);
         },
         {typesShort, FAILED}},
        {"data-type area one byte shorter",
         [&]() {
             TableImage i = base();
             i.types.pop_back();
             return SymbolDataWrite(i);
         },
         {typesPassed, FAILED}},
        {"expanded symbol area", [&]() {
             HeaderSpec h;
             h.expandedSymbolAreaLength = 100;
             return withHeader(base(), h);
         },
         {FAILED}},
        {"entry length 0",
         [&]() {
             TableImage i = base();
             // A walk that steps by the entry length would stand still on a length of 0, so it has
             // to be refused before stepping.
             i.Set(i.Find("symbol[0] length"), 0);
             return SymbolDataWrite(i);
         },
         {FAILED}},
        {"name without its terminator",
         [&]() {
             TableImage i = base();
             // With the terminator overwritten, reading the name as a string would run on into the
             // bytes that follow.
             i.Set(i.Find("type[0].sub[0] name terminator"), 'x');
             return SymbolDataWrite(i);
         },
         {FAILED}},
        {"sub-item past its parent",
         [&]() {
             TableImage i = base();
             const Field& f = i.Find("type[0].sub[0] length");
             // Lengthened by 8 bytes, the sub-item claims more than the enclosing type entry has
             // room for.
             i.Set(f, i.Get(f) + 8);
             return SymbolDataWrite(i);
         },
         {FAILED}},
        {"element counts whose product wraps in 32 bits",
         [&]() {
             // 0x10000 * 0x10000 is 2^32, which is 0 in 32 bits. Unless the product is checked,
             // the array would pass as one without elements.
             return SymbolDataWrite(WriteTable({Symbol("G.v", "A", 0, 4)},
                                               {Array("A", "BYTE", 0, {{0, 0x10000}, {0, 0x10000}})}));
         },
         {FAILED}},
        {"a type containing itself",
         [&]() {
             // A holds a B and B holds an A, so the cycle shows only after two steps; comparing a
             // member's type with its direct parent would miss it.
             return SymbolDataWrite(cyclic(Struct("A", 4, {Member("b", "B", 0, 4)}), Struct("B", 4, {Member("a", "A", 0, 4)})));
         },
         {FAILED}},
        {"an alias cycle",
         [&]() { return SymbolDataWrite(cyclic(Alias("A", "B", 4), Alias("B", "A", 4))); }, {FAILED}},
        {"an array of itself",
         [&]() { return SymbolDataWrite(WriteTable({}, {Array("A", "A", 4, {{0, 1}})})); }, {FAILED}},
        {"an array without names whose empty element type name finds itself",
         [&]() {
             TypeSpec nameless = Array("", "", 4, {{0, 1}});
             nameless.flags = 0x400;
             return SymbolDataWrite(WriteTable({Symbol("G.v", "", 0, 4)}, {nameless}));
         },
         {FAILED}},
        {"a structure whose nameless member's type contains it",
         [&]() {
             TypeSpec inner = Member("in", "", 0, 4);
             return SymbolDataWrite(WriteTable({}, {Struct("", 4, {Member("s", "ST", 0, 4)}), Struct("ST", 4, {inner})}));
         },
         {FAILED}},
        {"nesting over the limit",
         [&]() {
             std::vector<TypeSpec> chain;
             // T0 holds T1, T1 holds T2 and so on for 70 structures. No type repeats here, so it
             // is the depth that must stop the descent, not the search for cycles.
             for (int i = 0; i < 70; ++i)
                 chain.push_back(Struct("T" + std::to_string(i), 2, {Member("m", "T" + std::to_string(i + 1), 0, 2)}));
             return SymbolDataWrite(WriteTable({}, chain));
         },
         {FAILED}},
        {"more symbols than static handles have indices",
         [&]() {
             std::vector<uint8_t> w = SymbolDataWrite(base());
             // Overwrites the symbol count at byte 4 of the header. Static handles count up from 0
             // and dynamic ones from 0x800000 below the version byte, so 0x800000 symbols is the
             // most that can be numbered without running into the dynamic range.
             uint32_t count = 0x800001;
             std::memcpy(&w[4], &count, 4);
             return w;
         },
         {}},
        {"dynamic handles over 0x800000",
         [&]() {
             HeaderSpec h;
             // Dynamic indices 0 to 0x7FFFFF give the low parts 0x800000 to 0xFFFFFF. One entry
             // more would carry into the version byte.
             h.dynamicHandles = 0x800001;
             return withHeader(base(), h);
         },
         {}},
    };
    // Each case gets a server of its own, so neither log nor version carries over from the case
    // before.
    for (const Case& c : cases)
    {
        CNrpTestServer server;
        ASSERT_TRUE(server.Install(PlantTable()));
        // One handle of each kind: a whole symbol has a static handle, a member inside it takes an
        // entry from the dynamic pool. Both must outlive the refusal.
        uint32_t before = server.HandleOf("MAIN.x");
        uint32_t member = server.HandleOf("MAIN.data.a");
        ASSERT_NE(member, 0u);
        // Empties the log of the first install, since the comparison below is with the complete
        // list of texts.
        server.ClearRecords();
        EXPECT_FALSE(server.InstallBytes(c.write())) << c.name;
        EXPECT_EQ(server.LogTexts(), c.messages) << c.name;
        EXPECT_EQ(server.HandleOf("MAIN.x"), before) << c.name;
        EXPECT_EQ(server.HandleOf("MAIN.data.a"), member) << c.name;
        // A refused table does not use up a version number, otherwise the handles already given
        // out would turn stale.
        EXPECT_EQ(server.SymbolVersion(), 1) << c.name;
    }
}

TEST(SymbolBuild, EveryFieldCorruptedInTurnIsRefusedAtInstall)
{
    // Every length, count and terminator of every kind of entry (symbol, type, sub-item, method,
    // parameter, attribute, enumeration), then the counts of the header.
    const TableImage clean = EveryPartTable();
    std::vector<std::pair<std::string, TableImage>> inputs;
    for (const Field& field : clean.fields)
    {
        // Each value yields one input with a single field changed, starting from a fresh copy of
        // the sound image, so a refusal can be put down to that field alone.
        for (uint64_t value : CorruptedValues(field, clean.Get(field)))
        {
            TableImage image = clean;
            image.Set(field, value);
            inputs.emplace_back(field.label + " = " + std::to_string(value), image);
        }
    }
    // The counts lie outside the areas, so one more or one less leaves the bytes intact but makes
    // the walk end in the wrong place.
    for (int delta : {-1, 1})
    {
        TableImage symbols = clean;
        symbols.symbolCount += delta;
        inputs.emplace_back("symbol count " + std::to_string(delta), symbols);
        TableImage types = clean;
        types.typeCount += delta;
        inputs.emplace_back("type count " + std::to_string(delta), types);
    }
    // Guards against a field list that has become short or empty, with which the loop below would
    // pass while testing next to nothing.
    ASSERT_GT(inputs.size(), 200u);

    // One server takes the whole series, so anything a refused build left behind would pile up and
    // show in the checks after the loop.
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(PlantTable()));
    NrpSymbolData* serving = server.CurrentTable();
    const uint32_t x = server.HandleOf("MAIN.x");
    const uint32_t member = server.HandleOf("MAIN.data.pt.y");
    ASSERT_NE(member, 0u);
    for (const auto& input : inputs)
    {
        server.ClearRecords();
        EXPECT_FALSE(server.Install(input.second)) << input.first;
        EXPECT_TRUE(server.Logged(FAILED)) << input.first;
        // Comparing the pointer shows that the table was neither swapped nor rebuilt, which equal
        // contents alone would not.
        EXPECT_EQ(server.CurrentTable(), serving) << input.first;
    }
    EXPECT_EQ(server.SymbolVersion(), 1);
    EXPECT_EQ(server.HandleOf("MAIN.x"), x);
    EXPECT_EQ(server.HandleOf("MAIN.data.pt.y"), member);
    // Looking up the same name twice gave one entry with two references, one from before the loop
    // and one from just above.
    EXPECT_EQ(server.Entry(member)->count, 2u);
    // The same table unharmed installs.
    EXPECT_TRUE(server.Install(clean));
    EXPECT_NE(server.HandleOf("MAIN.fb.arr[3]"), 0u);
}

// NODE refers to itself, but through a pointer, whose 8 bytes do not contain the structure. The
// search for cycles must stop there, or linked lists could not be downloaded.
TEST(SymbolBuild, LinkedStructuresThroughPointersAreLegal)
{
    CNrpTestServer server;
    TypeSpec node = Struct("NODE", 16, {Member("value", "DINT", 0, 4, 3), Member("next", "POINTER TO NODE", 8, 8)});
    EXPECT_TRUE(server.Install(WriteTable({Symbol("G.list", "NODE", 0, 16)}, {node, Alias("POINTER TO NODE", "NODE", 8)})));
    std::vector<TypeSpec> deepest;
    // T0 to T62 each hold the next and T63 ends the chain, so 64 nested structures are accepted;
    // the refused chain above has 70.
    for (int i = 0; i < 63; ++i)
        deepest.push_back(Struct("T" + std::to_string(i), 2, {Member("m", "T" + std::to_string(i + 1), 0, 2)}));
    deepest.push_back(Struct("T63", 2, {Member("m", "INT", 0, 2)}));
    EXPECT_TRUE(server.Install(WriteTable({}, deepest)));
}

// From four entries on, a type gets arrays of its sub-items and methods sorted by name; with
// three, both pointers stay null.
TEST(SymbolBuild, SortedSubItemAndMethodSlicesFromFourEntries)
{
    CNrpTestServer server;
    TypeSpec three = Struct("THREE", 6, {Member("c", "INT", 0, 2), Member("a", "INT", 2, 2), Member("b", "INT", 4, 2)});
    TypeSpec four = Struct("FOUR", 8, {Member("d", "INT", 0, 2), Member("b", "INT", 2, 2), Member("c", "INT", 4, 2),
                                       Member("a", "INT", 6, 2)});
    four.methods = {Method("Zed", 0), Method("alpha", 1), Method("Mid", 2), Method("beta", 3)};
    ASSERT_TRUE(server.Install(WriteTable({}, {three, four})));
    NrpSymbolData* t = server.CurrentTable();
    NrpDataTypeIndexEntry* f = NrpSearchTypes(t, "FOUR");
    NrpDataTypeIndexEntry* h = NrpSearchTypes(t, "THREE");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->subItems, nullptr);
    EXPECT_EQ(h->methods, nullptr);
    ASSERT_NE(f->subItems, nullptr);
    const char* names[] = {"a", "b", "c", "d"};
    // Declared as d, b, c, a: after sorting, a comes first but was at position 3, and d comes last
    // but was at 0. Each sub-item keeps its declared position, as the sorted order no longer tells
    // it.
    const uint16_t positions[] = {3, 1, 2, 0};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_STREQ(NrpTypeName(f->subItems[i]), names[i]);
        EXPECT_EQ(NrpTypePosition(f->subItems[i]), positions[i]);
    }
    // A type of three keeps its sub-items' third word as written.
    EXPECT_EQ(NrpTypeWord8(DataTypeSubItem(h->type, 2)), 0u);
    ASSERT_NE(f->methods, nullptr);
    // The order ignores case. By character code "Mid" and "Zed" would come before "alpha", and a
    // lookup that ignores case would then miss names in the sorted array.
    const char* methods[] = {"alpha", "beta", "Mid", "Zed"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(NrpMethodName(f->methods[i]), methods[i]);
}

// The sorted arrays only speed up lookups. Failing to allocate one must not fail the install, and
// the names must still be found through the entries themselves.
TEST(SymbolBuild, WithoutMemoryForTheSlicesLookupsGoLinear)
{
    // Construction takes a pool allocation too, so the server has to exist before the failure is
    // armed, or the count of three would hit another block.
    CNrpTestServer server;
    TypeSpec four = Struct("FOUR", 8, {Member("d", "INT", 0, 2), Member("b", "INT", 2, 2), Member("c", "INT", 4, 2),
                                       Member("a", "INT", 6, 2)});
    TableImage image = WriteTable({Symbol("G.f", "FOUR", 0, 8)}, {four});
    // The table, the areas, then the sub-item array.
    HcPlatform::Kernel::FailNthPoolAllocation(3);
    ASSERT_TRUE(server.Install(image));
    EXPECT_EQ(NrpSearchTypes(server.CurrentTable(), "FOUR")->subItems, nullptr);
    // The last and the first declared member, so the linear search is seen to cover both ends.
    EXPECT_NE(server.HandleOf("G.f.a"), 0u);
    EXPECT_NE(server.HandleOf("G.f.d"), 0u);
}

// A download that asks for fewer dynamic handles does not shrink the supply: after 3000, a request
// for 100 still gives a first pool of 3000, while the 100 is kept as the requested number.
TEST(SymbolBuild, TheFirstPoolCoversThePoolsInService)
{
    CNrpTestServer server;
    HeaderSpec big;
    big.dynamicHandles = 3000;
    ASSERT_TRUE(server.Install(PlantTable(), big));
    EXPECT_EQ(server.CurrentTable()->dynHandleTotal, 3000u);
    HeaderSpec small;
    small.dynamicHandles = 100;
    ASSERT_TRUE(server.Install(PlantTable(), small));
    EXPECT_EQ(server.CurrentTable()->poolSizes[0], 3000u);
    EXPECT_EQ(server.CurrentTable()->requestedDynHandles, 100u);
}

// The extension counts only when all 64 bytes are announced. A shorter one is ignored as a whole
// rather than read in part.
TEST(SymbolBuild, TheDownloadFormTakesItsExtensionFromSixtyFourBytes)
{
    CNrpTestServer server;
    TableImage image = PlantTable();
    std::vector<uint8_t> extension(64, 0);
    uint32_t valueA = 0x11223344;
    // All four low bits are set, 0xF, and the table must keep 0xB: bit 2 is dropped.
    uint32_t flags = 0x1 | 0x2 | 0x8 | 0x4;  // bits 0, 1 and 3 count
    uint32_t valueB = 0x55667788;
    std::memcpy(&extension[0], &valueA, 4);
    std::memcpy(&extension[4], &flags, 4);
    // Fills bytes 16 to 31 with 0xA0 to 0xAF, so kept[15] is 0xAF if the whole run was copied from
    // the right place.
    for (int i = 0; i < 16; ++i)
        extension[16 + i] = uint8_t(0xA0 + i);
    std::memcpy(&extension[40], &valueB, 4);
    std::vector<uint8_t> write = DownloadWrite(image, 200, 0, extension);
    NrpSymbolDownloadHeader header{};
    std::memcpy(&header, write.data(), sizeof header);
    const uint8_t* symbols = write.data() + sizeof header;
    const uint8_t* types = symbols + image.symbols.size();
    const uint8_t* ext = types + image.types.size();
    // The same bytes are passed both times and only the stated length differs, so the length alone
    // decides. The pool size of 200 comes from the header and holds in both rounds.
    for (uint32_t length : {64u, 63u})
    {
        NrpSymbolData* table = server.AllocSymbolDataFromDownload(&header, symbols, types, length, ext);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->poolSizes[0], 200u);
        if (length == 64)
        {
            EXPECT_EQ(table->tableFlags, 0x1u | 0x2u | 0x8u);
            EXPECT_EQ(table->valueA, valueA);
            EXPECT_EQ(table->valueB, valueB);
            EXPECT_EQ(table->kept[15], 0xAF);
        }
        else
        {
            EXPECT_EQ(table->tableFlags, 0u);
            EXPECT_EQ(table->valueA, 0u);
        }
        server.FreeSymbolData(table);
    }
}

TEST(SymbolBuild, SizesThatWouldWrapIn32BitsAreRefused)
{
    CNrpTestServer server;
    TableImage image = WriteTable({Symbol("G.v", "INT", 0, 2)}, {});
    std::vector<uint8_t> write = SymbolDataWrite(image);
    NrpSymbolDataHeader header{};
    std::memcpy(&header, write.data(), sizeof header);
    // 2^28 index entries of 48 bytes and their static-handle slots pass 2^32 bytes.
    header.symbolCount = 0x10000000;
    // In 32 bits the index alone would be 2^28 * 48 = 3 * 2^32, which comes out as 0, and the
    // build would then write its entries into a block far too small.
    EXPECT_EQ(server.AllocSymbolData(&header, write.data() + 64, write.data() + 64 + image.symbols.size()), nullptr);
    // Back to one symbol, so that the data-type length is the only thing left to refuse. It is 16
    // short of 2^32, and adding a larger size would wrap to a small one.
    header.symbolCount = 1;
    header.dataTypeAreaLength = 0xFFFFFFF0;
    header.expandedDataTypeAreaLength = 0xFFFFFFF0;
    // The data-type area is null, so the refusal has to come before any type entry is read.
    EXPECT_EQ(server.AllocSymbolData(&header, write.data() + 64, nullptr), nullptr);

    // Two symbols with 2^31 interface pointers each: 2^32 addresses of 8 bytes.
    TypeSpec many = Array("ARRAY OF I", "I", 0, {{0, 0x80000000u}});
    EXPECT_FALSE(server.Install(WriteTable({Symbol("G.a", "ARRAY OF I", 0, 0, 0x4040, 0x10),
                                            Symbol("G.b", "ARRAY OF I", 0, 0, 0x4040, 0x10)},
                                           {many})));
    EXPECT_TRUE(server.Logged(FAILED));
}

// An interface whose count can still be read after its last release, because the object does not
// delete itself and lives on the test's stack.
struct CountingInterface : IHcUnknown
{
    uint32_t references = 1;
    uint32_t AddRef() override { return ++references; }
    HRESULT QueryInterface(const HcGuid&, void**) override { return E_NOINTERFACE; }
    // Unsigned, so a second release would give 0xFFFFFFFF and not 0; the check for 0 thus also
    // shows that each object was released just once.
    uint32_t Release() override { return --references; }
};

// The build lists the address of each interface pointer it finds in arrays, structures and nested
// structures as a pair of group and offset.
TEST(SymbolBuild, InterfacePointerAddressesOfArraysAndStructures)
{
    CNrpTestServer server;
    TypeSpec itf = Alias("I_Motor", "", 8);
    itf.flags = 0x400;
    // In the holder, i lies at 8 and the inner j at 16 + 8 = 24. For G.h at 32 with elements of 32
    // bytes that gives 40 and 56, then 72 and 88. The member st would give 32 and 64, but its
    // extra flag 0x20000 keeps it off the list.
    TypeSpec holder = Struct("ST_Holder", 32, {Member("n", "DINT", 0, 4, 3), Member("i", "I_Motor", 8, 8, 65, 0x400),
                                               Member("s", "ST_Inner", 16, 16), Member("st", "I_Motor", 0, 8, 65,
                                                                                       0x400 | 0x20000)});
    holder.flags = 0x400;
    TypeSpec inner = Struct("ST_Inner", 16, {Member("j", "I_Motor", 8, 8, 65, 0x400)});
    inner.flags = 0x400;
    TypeSpec holders = Array("ARRAY [0..1] OF ST_Holder", "ST_Holder", 64, {{0, 2}});
    holders.flags = 0x400;
    ASSERT_TRUE(server.Install(WriteTable(
        {Symbol("G.arr", "ARRAY [1..3] OF I_Motor", 0, 24, 0x4040, 0x10), Symbol("G.one", "I_Motor", 24, 8, 0x4040, 0x10),
         Symbol("G.h", "ARRAY [0..1] OF ST_Holder", 32, 64)},
        {itf, holder, inner, holders, Array("ARRAY [1..3] OF I_Motor", "I_Motor", 24, {{1, 3}})})));
    NrpSymbolData* t = server.CurrentTable();
    // In symbol order: G.arr, G.h (two elements of 32 bytes), G.one.
    const std::vector<uint32_t> expected = {0x4040, 0,  0x4040, 8,  0x4040, 16, 0x4040, 40,
                                            0x4040, 56, 0x4040, 72, 0x4040, 88, 0x4040, 24};
    ASSERT_EQ(t->interfaceCount, 8u);
    // Eight addresses make sixteen words. The array bounds 1 to 3 do not shift the offsets: the
    // first element of G.arr lies at 0.
    EXPECT_EQ(std::vector<uint32_t>(t->interfaceAddresses, t->interfaceAddresses + 16), expected);

    // Releasing them: each held pointer once, cleared on request; addresses outside memory skipped.
    uint8_t memory[64] = {};
    CountingInterface objects[3];
    for (int i = 0; i < 3; ++i)
    {
        IHcUnknown* p = &objects[i];
        std::memcpy(memory + 8 * i, &p, 8);
    }
    // The area ends at offset 40, so the four addresses of G.h lie outside it, the first by no
    // more than its very start. Offset 24 is inside but holds null, which must not be called.
    server.AddArea(0x4040, memory, 40);
    // The argument 1 asks for the pointers to be cleared as well, so that a released object cannot
    // be reached through this memory again.
    server.ReleaseInterfacePointers(1);
    for (const CountingInterface& o : objects)
        EXPECT_EQ(o.references, 0u);
    EXPECT_EQ(std::vector<uint8_t>(memory, memory + 24), std::vector<uint8_t>(24, 0));
}

TEST(SymbolBuild, ArraysWithADimensionOfNoElementsAreNotWalked)
{
    // 2^32 - 1 rows of no elements hold no pointer: the build lists the others at once instead of
    // stepping through every row.
    TypeSpec itf = Alias("I_Motor", "", 8);
    itf.flags = 0x400;
    TypeSpec holder = Struct("ST_Holder", 8, {Member("i", "I_Motor", 0, 8, 65, 0x400)});
    holder.flags = 0x400;
    TypeSpec rows = Array("ROWS", "I_Motor", 0, {{0, 0xFFFFFFFFu}, {0, 0}});
    // The same shape with structures as elements, because arrays of pointers and arrays of
    // structures are walked separately and both must notice the empty dimension.
    TypeSpec holderRows = Array("HOLDER_ROWS", "ST_Holder", 0, {{0, 0xFFFFFFFFu}, {0, 0}});
    holderRows.flags = 0x400;
    CNrpTestServer server;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(server.Install(WriteTable({Symbol("G.a", "ROWS", 0, 0, 0x4040, 0x10), Symbol("G.b", "HOLDER_ROWS", 0, 0),
                                           Symbol("G.c", "I_Motor", 8, 8, 0x4040, 0x10)},
                                          {itf, holder, rows, holderRows})));
    // A generous bound: an early exit takes next to no time, while stepping through 2^32 - 1 rows
    // for each array would take far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    NrpSymbolData* t = server.CurrentTable();
    // Of the three symbols only G.c holds a pointer, at offset 8 of its group.
    ASSERT_EQ(t->interfaceCount, 1u);
    EXPECT_EQ(t->interfaceAddresses[0], 0x4040u);
    EXPECT_EQ(t->interfaceAddresses[1], 8u);
}

TEST(SymbolBuild, LoadingADataTypeTableChecksItsStream)
{
    using CBufferStream = CNrpMemoryStream;
    TableImage image = PlantTable();
    // The stream starts with a 4-byte type count and a 4-byte area length, followed by the area
    // itself. The three are passed separately so that they can be made to disagree.
    auto stream = [&](uint32_t count, uint32_t length, std::vector<uint8_t> area) {
        std::vector<uint8_t> bytes(8);
        std::memcpy(&bytes[0], &count, 4);
        std::memcpy(&bytes[4], &length, 4);
        bytes.insert(bytes.end(), area.begin(), area.end());
        return bytes;
    };
    CNrpTestServer server;
    NrpSymbolData* table = nullptr;
    CBufferStream good(stream(image.typeCount, uint32_t(image.types.size()), image.types));
    ASSERT_TRUE(server.LoadDataTypeTable(&good, table));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->dataTypeCount, image.typeCount);
    EXPECT_EQ(table->symbolCount, 0u);
    EXPECT_NE(server.NrpFindDataType("ST_Point", table), nullptr);
    server.FreeSymbolData(table);

    std::vector<uint8_t> cut = image.types;
    cut.pop_back();
    // The length still names the full area, but the stream ends one byte earlier, so the read
    // itself comes up short.
    CBufferStream shortRead(stream(image.typeCount, uint32_t(image.types.size()), cut));
    // With one type fewer than the area holds, the walk ends before the end of the area, although
    // every byte could be read.
    CBufferStream notAtEnd(stream(image.typeCount - 1, uint32_t(image.types.size()), image.types));
    TableImage bad = image;
    // Damages the first sub-item terminator it meets and stops, so this stream is read in full and
    // fails only when its entries are checked.
    for (const Field& f : bad.fields)
    {
        if (f.label.find(".sub[0] name terminator") != std::string::npos)
        {
            bad.Set(f, 'x');
            break;
        }
    }
    CBufferStream corrupt(stream(bad.typeCount, uint32_t(bad.types.size()), bad.types));
    // Five bytes hold the count but not the whole length, so there is no area size to go by.
    CBufferStream headless(std::vector<uint8_t>(5, 0));
    for (CDataStream* s : std::vector<CDataStream*>{&shortRead, &notAtEnd, &corrupt, &headless})
    {
        EXPECT_FALSE(server.LoadDataTypeTable(s, table));
        EXPECT_EQ(table, nullptr);
    }
    EXPECT_FALSE(server.LoadDataTypeTable(nullptr, table));
}

// ---- Full download --------------------------------------------------------------------------------

TEST(SymbolDownload, VersionTwoFiftyFiveIsFollowedByOne)
{
    CNrpTestServer server;
    TableImage image = WriteTable({Symbol("G.v", "INT", 0, 2)}, {});
    // The version has to fit the top byte of a handle, and 0 is what a server without a table
    // reports. Install 255 gives 255 and install 256 therefore gives 1, not 0.
    for (int i = 1; i <= 256; ++i)
    {
        ASSERT_TRUE(server.Install(image));
        ASSERT_EQ(server.SymbolVersion(), i == 256 ? 1 : i);
    }
}

// A handle is the version in the top byte plus an index: static ones from 0, dynamic ones from
// 0x800000. The second install makes the version 2, hence 0x02000000 and 0x02800000.
TEST(SymbolDownload, HandlesAreNumberedInIndexOrder)
{
    CNrpTestServer server;
    HeaderSpec header;
    header.dynamicHandles = 150;
    ASSERT_TRUE(server.Install(PlantTable(), header));
    ASSERT_TRUE(server.Install(PlantTable(), header));
    NrpSymbolData* t = server.CurrentTable();
    ASSERT_EQ(server.StaticHandleCount(), t->symbolCount);
    // Handle, slot and index entry must agree: the static handle's low part is used as the index
    // into staticHandles, which leads back to the same entry.
    for (uint32_t i = 0; i < t->symbolCount; ++i)
    {
        EXPECT_EQ(t->symbolIndex[i].staticHandle, 0x02000000u + i);
        EXPECT_EQ(t->staticHandles[i], &t->symbolIndex[i]);
        if ((NrpSymFlags(t->symbolIndex[i].symbol) & NRP_SYMF_REFERENCE) == 0)
        {
            EXPECT_EQ(server.HandleOf(NrpSymName(t->symbolIndex[i].symbol)), 0x02000000u + i);
        }
    }
    EXPECT_STREQ(NrpSymName(t->symbolIndex[0].symbol), "MAIN.arr");  // index order is name order
    // With 150 entries the last is j = 149, handle 0x02800095, and each number must resolve to its
    // own entry in the first pool.
    for (uint32_t j = 0; j < 150; ++j)
    {
        EXPECT_EQ(t->poolEntries[0][j].handle, 0x02800000u + j);
        EXPECT_EQ(server.Entry(0x02800000u + j), &t->poolEntries[0][j]);
    }
    // Free entries are taken from the front.
    EXPECT_EQ(server.HandleOf("MAIN.data.a"), 0x02800000u);
    EXPECT_EQ(server.HandleOf("MAIN.data.pt"), 0x02800001u);
    EXPECT_TRUE(t->loaded);
    EXPECT_EQ(t->poolsPrepared, 0u);
}

// There is no earlier table whose handles could be carried over, so the flag has no effect on the
// numbering: version 1, and the first member gets the first dynamic handle, 0x01800000.
TEST(SymbolDownload, AnOnlineChangeWithoutATableIsNumberedAsAFullDownload)
{
    CNrpTestServer server;
    HeaderSpec online;
    online.flags = NRP_HEADER_ONLINE_CHANGE;
    ASSERT_TRUE(server.Install(PlantTable(), online));
    EXPECT_EQ(server.SymbolVersion(), 1);
    EXPECT_EQ(server.HandleOf("MAIN.x") >> 24, 1u);
    uint32_t member = server.HandleOf("MAIN.data.a");
    EXPECT_EQ(member, 0x01800000u);
    // One lookup took one reference, so a single release returns the entry and the taken count
    // drops to 0.
    EXPECT_EQ(server.NrpReleaseHandle(member, nullptr), 0u);
    EXPECT_EQ(server.CurrentTable()->takenCount, 0u);
}

TEST(SymbolDownload, AFullDownloadDropsEveryHandle)
{
    CNrpTestServer server;
    ASSERT_TRUE(server.Install(PlantTable()));
    uint32_t handle = server.HandleOf("MAIN.data.pt.y");
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(server.Install(PlantTable()));
    // The version byte is what tells the two tables apart. The same member could get the same pool
    // index again, and without the byte the old handle would reach an entry of the new table.
    EXPECT_NE(handle >> 24, uint32_t{server.SymbolVersion()});
    // Releasing a stale handle is answered with an error and must not touch the new table, whose
    // count of taken entries stays 0.
    EXPECT_EQ(server.NrpReleaseHandle(handle, nullptr), uint32_t(NRPERR_INVALID_OFFSET));
    EXPECT_EQ(server.CurrentTable()->takenCount, 0u);
}
}  // namespace
