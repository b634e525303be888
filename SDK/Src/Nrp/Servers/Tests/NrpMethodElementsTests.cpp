/*
 * Builds a type table in memory, installs it in a test server and parses symbol paths that name a
 * method, a pair of notification methods or a property. The tests read the handle entry a path
 * gives, or the error code and log text where it gives none. Most of them share one table, so a
 * changed offset or method number there moves expected values in several tests. Handles are
 * counted: a path parsed twice has to be released twice before the table is unused. The last test
 * needs no server and checks how the text after the hash is split and put back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NrpMethodCall.h"
#include "NrpPathParser.h"
#include "NrpTestServer.h"

using namespace NrpTest;

namespace
{
// Set before each parse, so a parse that fails without writing its code shows 0xABCD where an
// NRPERR value is expected.
constexpr uint32_t PRESET = 0xABCD;

// Serves as the code of Unl in the function table. It must be ms_abi, because the call through the
// table uses the Microsoft register order; a System V function would read its arguments from other
// registers. The unused pointer takes the object, which comes first in a method call.
extern "C" __attribute__((ms_abi)) int32_t MsIncrement(void*, int16_t a) { return a + 1; }

// In Member the numbers after the type are offset and size. In Method the first number is the slot
// in the object's function table and the next the size of the result. Unl at 7 is thus called
// through slot 7, and the 4-byte result of B together with its 4-byte out makes 8 bytes.
TableImage MethodTable()
{
    TypeSpec point = Struct("ST_Point", 8, {Member("x", "DINT", 0, 4, 3), Member("y", "DINT", 4, 4, 3)});
    // The 0x40 flag marks a property: its access goes to methods named __get and __set plus the
    // member name, here __getSpeed.
    TypeSpec motor = Struct("I_Motor", 8, {Member("Speed", "T_Speed", 0, 4, 3, 0x40)});
    motor.word8 = 0x00010000;  // an interface type
    motor.methods = {Method("Go", 3), Method("__getSpeed", 4, 4, "T_Speed")};
    TypeSpec guid = Struct("I_Guid", 8, {Member("Speed", "T_Speed", 0, 4, 3, 0x40)});
    // I_Guid differs from I_Motor in having a GUID and no interface word. It therefore counts as
    // an interface through MAIN.ip and not through MAIN.obj.
    guid.guid = Guid16{0xAB};
    guid.methods = {Method("Go", 3), Method("__getSpeed", 4, 4, "T_Speed")};
    TypeSpec inner = Struct("FB_Inner", 8, {Member("v", "DINT", 0, 4, 3)});
    inner.methods = {Method("Go", 3)};
    // The members cover the outcomes for properties: X has a getter and a setter, OnlyS a setter,
    // Nope neither. R and NR both carry the reference flag 0x4, but the type name of NR lacks
    // REFERENCE TO, so its parse fails. inner has no property flag and is refused as a property of
    // MAIN.obj.
    TypeSpec fb = Struct("FB_Motor", 64,
                         {Member("X", "T_Speed", 0, 4, 3, 0x40), Member("OnlyS", "T_Speed", 4, 4, 3, 0x40),
                          Member("R", "REFERENCE TO ST_Point", 8, 8, 65, 0x40 | 0x4),
                          Member("NR", "T_Speed", 16, 4, 3, 0x40 | 0x4), Member("inner", "FB_Inner", 24, 8),
                          Member("objp", "I_Motor", 32, 8, 65, 0x8), Member("Nope", "T_Speed", 40, 4, 3, 0x40)});
    // A and A4 differ in the size of their parameter: the two bytes of (0102) fit the INT of A and
    // not the DINT of A4. The trailing 0x2 on Unl lets it run unlocked when the group hook answers
    // false; A lacks it and stays locked.
    fb.methods = {Method("M", 3),
                  Method("A", 4, 0, "", {Param("a", "INT", 2)}),
                  Method("B", 5, 4, "DINT", {Param("out", "DINT", 4, 0x2)}),
                  Method("A4", 6, 0, "", {Param("a", "DINT", 4)}),
                  Method("Unl", 7, 4, "DINT", {Param("a", "INT", 2)}, 0x2),
                  Method("__getX", 8, 4, "T_Speed"),
                  Method("__setX", 9, 0, "", {Param("v", "DINT", 4)}),
                  Method("__setOnlyS", 10, 0, "", {Param("v", "DINT", 4)}),
                  Method("__getR", 11, 8, "REFERENCE TO ST_Point"),
                  Method("__getNR", 12, 4, "T_Speed")};
    // MAIN.fb is the object itself, while MAIN.obj and MAIN.ip are 8-byte pointers to one, marked
    // by 0x80. The added 0x10 makes MAIN.ip an interface pointer.
    return WriteTable({Symbol("MAIN.fb", "FB_Motor", 0, 64), Symbol("MAIN.obj", "FB_Motor", 100, 8, 0x4040, 0x80),
                       Symbol("MAIN.ip", "FB_Motor", 200, 8, 0x4040, 0x80 | 0x10)},
                      {point, motor, guid, inner, fb, Alias("T_Speed", "DINT", 4, 3),
                       Alias("REFERENCE TO ST_Point", "ST_Point", 8, 0)});
}

// entry is null when handle is 0. It points to a record of the server, so use it only while the
// handle is held.
struct Parsed
{
    uint32_t handle;
    uint32_t code;
    NrpHandleEntry* entry;
};

class MethodElementTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.Install(MethodTable())); }

    // The parser cuts names by writing into the text, so it gets a writable copy, and the size
    // passed counts the terminating zero. A parse that succeeds takes a reference on its handle:
    // two calls with one path leave a count of 2.
    Parsed Parse(const std::string& path)
    {
        std::vector<char> text(path.begin(), path.end());
        text.push_back(0);
        const std::vector<char> before = text;
        uint32_t code = PRESET;
        uint32_t handle = server.NrpGetHandleByName(text.data(), uint32_t(text.size()), &code, nullptr, nullptr, 0,
                                                    0xFFFFFFFF);
        EXPECT_EQ(text, before) << path;  // every cut restored
        return Parsed{handle, code, handle != 0 ? server.Entry(handle) : nullptr};
    }

    CNrpTestServer server;
};

// A method entry records the object's offset and type, the method and how the object is reached. A
// type in single brackets replaces the entry's type; one in double brackets leaves it and fills
// interfaceType.
TEST_F(MethodElementTest, MethodHandles)
{
    Parsed m = Parse("MAIN.fb#M");
    ASSERT_NE(m.entry, nullptr);
    EXPECT_EQ(m.entry->size, 0u);
    EXPECT_EQ(m.entry->flags, NRP_ENTRY_CALLS);
    EXPECT_STREQ(NrpMethodName(m.entry->method), "M");
    EXPECT_STREQ(NrpTypeName(m.entry->type), "FB_Motor");
    EXPECT_EQ(m.entry->next, nullptr);
    // Through the symbol's object pointer: flag 0x004.
    Parsed o = Parse("MAIN.obj#M");
    ASSERT_NE(o.entry, nullptr);
    EXPECT_EQ(o.entry->flags, NRP_ENTRY_CALLS | NRP_ENTRY_OBJECTPTR);
    EXPECT_EQ(o.entry->offset, 100u);
    // After a member: the member's offset and type.
    Parsed i = Parse("MAIN.fb.inner#Go");
    ASSERT_NE(i.entry, nullptr);
    EXPECT_EQ(i.entry->offset, 24u);
    EXPECT_STREQ(NrpTypeName(i.entry->type), "FB_Inner");
    Parsed cast = Parse("MAIN.fb#<FB_Inner>Go");
    ASSERT_NE(cast.entry, nullptr);
    EXPECT_STREQ(NrpTypeName(cast.entry->type), "FB_Inner");
    Parsed itf = Parse("MAIN.fb#<<I_Motor>>Go");
    ASSERT_NE(itf.entry, nullptr);
    EXPECT_STREQ(NrpTypeName(itf.entry->interfaceType), "I_Motor");
    EXPECT_STREQ(NrpTypeName(itf.entry->type), "FB_Motor");
    // Equal method paths share a handle; another method does not.
    EXPECT_EQ(Parse("MAIN.fb#M").handle, m.handle);
    // The parse at the top of the test and the one just above make 2.
    EXPECT_EQ(server.Entry(m.handle)->count, 2u);
    EXPECT_NE(Parse("MAIN.fb#B").handle, m.handle);
}

// In A(0102)#B the digits are hex pairs, so A gets the two argument bytes 01 and 02. The entry's
// size follows B: 4 bytes returned and 4 for out make 8.
TEST_F(MethodElementTest, NotificationMethodPairs)
{
    Parsed p = Parse("MAIN.fb#A(0102)#B");
    ASSERT_NE(p.entry, nullptr);
    EXPECT_EQ(p.entry->size, 8u);
    EXPECT_EQ(p.entry->flags, NRP_ENTRY_NOTIFYMETHODS);
    const NrpNotificationMethods* r = p.entry->second.notification;
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(NrpMethodName(r->first), "A");
    EXPECT_STREQ(NrpMethodName(r->second), "B");
    EXPECT_EQ(r->firstCount, 2u);
    EXPECT_EQ(r->secondCount, 0u);
    EXPECT_EQ(r->secondResultSize, 8u);  // the return value and the output parameter
    EXPECT_EQ(r->Arguments()[0], 0x01);
    EXPECT_EQ(r->Arguments()[1], 0x02);
    // This index lies one past firstCount: a zero byte follows the arguments.
    EXPECT_EQ(r->Arguments()[2], 0x00);
    // A pair shares with an equal pair only.
    EXPECT_EQ(Parse("MAIN.fb#A(0102)#B").handle, p.handle);
    Parsed other = Parse("MAIN.fb#A(0103)#B");
    ASSERT_NE(other.entry, nullptr);
    EXPECT_NE(other.handle, p.handle);
    // Hex digits count in either case, and without a second hash the second method stays null.
    Parsed single = Parse("MAIN.fb#A(ffFF)");
    ASSERT_NE(single.entry, nullptr);
    EXPECT_EQ(single.entry->second.notification->Arguments()[0], 0xFF);
    EXPECT_EQ(single.entry->second.notification->second, nullptr);
    // The records go with their handles.
    server.NrpReleaseHandle(p.handle, nullptr);
    // The path of p was parsed twice, so its handle takes two releases. With one of them missing,
    // takenCount would stay above 0.
    server.NrpReleaseHandle(p.handle, nullptr);
    server.NrpReleaseHandle(other.handle, nullptr);
    server.NrpReleaseHandle(single.handle, nullptr);
    EXPECT_EQ(server.CurrentTable()->takenCount, 0u);
}

// Several steps of the parser answer the same code, so the log text is what tells which step gave
// up. A case passes only if its one text is the whole log.
TEST_F(MethodElementTest, ElementsThatGiveNoHandle)
{
    // The texts must match letter for letter, spelling included. The same mistake logs differently
    // directly after a symbol and after a member: MAIN.fb#Zed gives no path, MAIN.fb.inner#Zed
    // quotes it. (0g) is not hex, so A(0g) is looked up as a plain method name. __getX exists in
    // FB_Motor but cannot be reached as a method.
    struct
    {
        const char* path;
        uint32_t code;
        const char* message;  // "" none
    } cases[] = {
        {"MAIN.fb#M()", NRPERR_NO_MEMORY, "CNrpWatchServerR0::NrpParseSymbol('MAIN.fb#M()') notification methods not found!"},
        {"MAIN.fb#A4(0102)#B", NRPERR_NO_MEMORY, "CNrpWatchServerR0::NrpParseSymbol no memory for notification methods!"},
        {"MAIN.fb#A(0102)#Zed", NRPERR_NO_MEMORY,
         "CNrpWatchServerR0::NrpParseSymbol('MAIN.fb#A(0102)#Zed') notification methods not found!"},
        {"MAIN.fb#A(0g)", NRPERR_SYMBOL_NOT_FOUND, "CNrpWatchServerR0::NrpParseSymbol method symbol not found!"},
        {"MAIN.fb#__getX", NRPERR_SYMBOL_NOT_FOUND, "CNrpWatchServerR0::NrpParseSymbol method symbol not found!"},
        {"MAIN.fb#Zed", NRPERR_SYMBOL_NOT_FOUND, "CNrpWatchServerR0::NrpParseSymbol method symbol not found!"},
        {"MAIN.fb.inner#Zed", NRPERR_SYMBOL_NOT_FOUND,
         "CNrpWatchServerR0::NrpParseSymbol('MAIN.fb.inner#Zed') method symbol not found!"},
        {"MAIN.fb#<Bogus>Go", NRPERR_SYMBOL_NOT_FOUND,
         "CNrpWatchServerR0::NrpParseSymbol('MAIN.fb#<Bogus>Go') type of method symbol not found!"},
        {"MAIN.fb.inner#<Bogus>Go", NRPERR_SYMBOL_NOT_FOUND,
         "CNrpWatchServerR0::NrpParseSymbol type ('Bogus') of method symbol not found!"},
        {"MAIN.fb#<<FB_Inner>>Go", NRPERR_NOT_FOUND,
         "CNrpWatchServerR0::NrpParseSymbol('MAIN.fb#<<FB_Inner>>Go') method symbol not found!"},
        {"MAIN.fb.inner#<<FB_Inner>>Go", NRPERR_SYMBOL_NOT_FOUND,
         "CNrpWatchServerR0::NrpParseSymbol('MAIN.fb.inner#<<FB_Inner>>Go') method symbol not found!"},
        {"MAIN.obj.<FB_Inner>v", NRPERR_SYMBOL_NOT_FOUND,
         "CNrpWatchServerR0::NrpParseSymbol('MAIN.obj.<FB_Inner>v') property symbol not found!"},
        {"MAIN.obj.<Bogus>X", NRPERR_SYMBOL_NOT_FOUND,
         "CNrpWatchServerR0::NrpParseSymbol type ('Bogus') of property symbol not found!"},
        {"MAIN.obj.<<FB_Inner>>v", NRPERR_SYMBOL_NOT_FOUND,
         "CNrpWatchServerR0::NrpParseSymbol('MAIN.obj.<<FB_Inner>>v') property symbol not found!"},
        {"MAIN.obj.<<I_Guid>>Speed", NRPERR_SYMBOL_NOT_FOUND,
         "CNrpWatchServerR0::NrpParseSymbol('MAIN.obj.<<I_Guid>>Speed') property symbol not found!"},
        {"MAIN.fb.objp.<<FB_Inner>>v", NRPERR_SYMBOL_NOT_FOUND,
         "CNrpWatchServerR0::NrpParseSymbol('MAIN.fb.objp.<<FB_Inner>>v') peroperty symbol not found!"},
        {"MAIN.obj.Nope", NRPERR_SERVICE_NOT_SUPPORTED,
         "CNrpWatchServerR0::NrpParseSymbol('MAIN.obj.Nope') no getter or setter found!"},
        {"MAIN.obj.NR", NRPERR_NOT_FOUND,
         "CNrpWatchServerR0::NrpParseSymbol invalid type name ('T_Speed' missing REFERENCE TO)!"},
        {"MAIN.obj.inner", NRPERR_SYMBOL_NOT_FOUND,
         "CNrpWatchServerR0::NrpParseSymbol('MAIN.obj.inner') property symbol not found!"},
    };
    for (const auto& c : cases)
    {
        // Without this, the text logged by the case before would count against this one.
        server.ClearRecords();
        Parsed p = Parse(c.path);
        EXPECT_EQ(p.handle, 0u) << c.path;
        EXPECT_EQ(p.code, c.code) << c.path;
        std::vector<std::string> expected;
        if (c.message[0] != 0)
            expected.push_back(c.message);
        EXPECT_EQ(server.LogTexts(), expected) << c.path;
    }
    // A failed parse must give back what it took on the table; a single leak in the cases above
    // leaves this count above 0.
    EXPECT_EQ(server.CurrentTable()->takenCount, 0u);
}

// A property entry holds its getter in method and its setter in second.setter, and the getter may
// be null. With neither, as for Nope, no handle is given at all.
TEST_F(MethodElementTest, Properties)
{
    // Through the symbol's object pointer; the property's own type at the item's level.
    Parsed x = Parse("MAIN.obj.X");
    ASSERT_NE(x.entry, nullptr);
    EXPECT_EQ(x.entry->flags, NRP_ENTRY_CALLS | NRP_ENTRY_PROPERTY);
    EXPECT_STREQ(NrpMethodName(x.entry->method), "__getX");
    EXPECT_STREQ(NrpMethodName(x.entry->second.setter), "__setX");
    EXPECT_STREQ(NrpTypeName(x.entry->type), "T_Speed");
    // T_Speed is an alias of DINT, hence 4 bytes.
    EXPECT_EQ(x.entry->size, 4u);
    EXPECT_EQ(x.entry->memberIndex, 0u);
    EXPECT_EQ(x.entry->memberRadix, 1u);
    // Only a setter: a property handle without getter.
    Parsed s = Parse("MAIN.obj.OnlyS");
    ASSERT_NE(s.entry, nullptr);
    EXPECT_EQ(s.entry->method, nullptr);
    EXPECT_STREQ(NrpMethodName(s.entry->second.setter), "__setOnlyS");
    // Reached as a member of MAIN.fb, the entry gets the member's own offset 4, and its type is
    // the sub-item named OnlyS, where MAIN.obj.X above gives T_Speed.
    Parsed member = Parse("MAIN.fb.OnlyS");
    ASSERT_NE(member.entry, nullptr);
    EXPECT_EQ(member.entry->method, nullptr);
    EXPECT_EQ(member.entry->offset, 4u);
    EXPECT_STREQ(NrpTypeName(member.entry->type), "OnlyS");  // the property's sub-item
    // By interface: the interface's property and accessors.
    Parsed i = Parse("MAIN.obj.<<I_Motor>>Speed");
    // FB_Motor has no Speed of its own, so an entry here shows that the search went to I_Motor.
    ASSERT_NE(i.entry, nullptr);
    EXPECT_STREQ(NrpMethodName(i.entry->method), "__getSpeed");
    EXPECT_STREQ(NrpTypeName(i.entry->interfaceType), "I_Motor");
    Parsed g = Parse("MAIN.ip.<<I_Guid>>Speed");  // a GUID makes an interface of an interface pointer
    ASSERT_NE(g.entry, nullptr);
    EXPECT_STREQ(NrpTypeName(g.entry->interfaceType), "I_Guid");
    // After a member holding an object pointer: the object type is the entry's type.
    Parsed op = Parse("MAIN.fb.objp.Speed");
    ASSERT_NE(op.entry, nullptr);
    EXPECT_EQ(op.entry->offset, 32u);
    EXPECT_STREQ(NrpTypeName(op.entry->type), "I_Motor");
    // A property of reference type carries the referenced item as its chain.
    Parsed r = Parse("MAIN.obj.R");
    ASSERT_NE(r.entry, nullptr);
    ASSERT_NE(r.entry->next, nullptr);
    EXPECT_EQ(r.entry->next->group, NRP_IG_REFERENCED);
    EXPECT_STREQ(NrpTypeName(r.entry->next->type), "ST_Point");
    EXPECT_EQ(r.entry->next->size, 8u);
    // The path goes on behind the reference: y lies at 4 in ST_Point and is 4 bytes long, and both
    // numbers land in the chained entry.
    Parsed ry = Parse("MAIN.obj.R.y");
    ASSERT_NE(ry.entry, nullptr);
    EXPECT_EQ(ry.entry->next->offset, 4u);
    EXPECT_EQ(ry.entry->next->size, 4u);
}

// A pair runs unlocked only if its method has the flag and the group hook answers false when the
// path is parsed. The test then follows one such call down to the bytes sent.
TEST_F(MethodElementTest, UnlockedPairsWhereTheGroupHookSaysNo)
{
    Parsed locked = Parse("MAIN.fb#Unl(0500)");
    ASSERT_NE(locked.entry, nullptr);
    EXPECT_EQ(locked.entry->flags & NRP_ENTRY_NOTIFYUNLOCKED, 0u);
    // Every server here answers true, and the result is then never sent from a pair.
    EXPECT_EQ(server.NrpNotifyMethodResult(&server.ownAddress, 5, 4, 0, locked.handle), 1u);

    // 0x4040 is the group of the symbols. The argument changes from 0500 to 0600 so that the parse
    // makes a new pair and does not meet the one recorded while the hook answered true.
    server.groupHook = [](uint32_t group) { return group != 0x4040; };
    Parsed unlocked = Parse("MAIN.fb#Unl(0600)");
    ASSERT_NE(unlocked.entry, nullptr);
    EXPECT_NE(unlocked.entry->flags & NRP_ENTRY_NOTIFYUNLOCKED, 0u);
    EXPECT_EQ(Parse("MAIN.fb#A(0102)").entry->flags & NRP_ENTRY_NOTIFYUNLOCKED, 0u);  // A runs locked

    // The object lives at the symbol's address; its table holds the method.
    void* functions[8] = {};
    // Slot 7 is the number given to Unl in MethodTable; any other slot is null and must not be
    // called.
    functions[7] = reinterpret_cast<void*>(MsIncrement);
    uint8_t plc[64] = {};
    void* table = functions;
    // An object begins with the pointer to its function table, so these first 8 bytes are what
    // makes plc callable.
    std::memcpy(plc, &table, sizeof table);
    server.AddArea(0x4040, plc, sizeof plc);
    server.RegisterObject(plc, 8);
    OvmAddr client{{{1, 2, 3, 4, 5, 6}}, 33};
    server.ClearRecords();
    ASSERT_EQ(server.NrpNotifyMethodResult(&client, 0x77, 4, 0x1122334455667788u, unlocked.handle), 0u);
    ASSERT_EQ(server.sends.size(), 1u);
    const SentMessage& m = server.sends[0];
    ASSERT_EQ(m.kind, SentMessage::Message);
    // A header of 32 bytes comes first, then 28 bytes of framing: length 4, stamp count 4, time 8,
    // sample count 4, handle 4, sample size 4. The last 4 bytes are the result of the method.
    ASSERT_EQ(m.body.size(), 32u + 28 + 4);
    EXPECT_EQ(std::memcmp(m.body.data(), &client, 8), 0);
    EXPECT_EQ(std::memcmp(m.body.data() + 8, &server.ownAddress, 8), 0);
    EXPECT_EQ(m.body[16], NRP_CMD_DEVICE_NOTIFICATION);
    EXPECT_EQ(m.body[18], 4);
    EXPECT_EQ(m.U32(20), 4u + 28);  // data length
    EXPECT_EQ(m.U32(28), 1u);       // invoke id
    EXPECT_EQ(m.U32(32), 4u + 24);  // the notification's length
    EXPECT_EQ(m.U32(36), 1u);       // one stamp
    EXPECT_EQ(m.U64(40), 0x1122334455667788u);
    EXPECT_EQ(m.U32(48), 1u);       // one sample
    EXPECT_EQ(m.U32(52), 0x77u);
    EXPECT_EQ(m.U32(56), 4u);
    EXPECT_EQ(m.U32(60), 7u);       // 0x0006 + 1: the argument bytes are little-endian 06 00
    // The two counts have to agree, or the call would leave the lock held.
    EXPECT_EQ(server.lockCalls, 1u);
    EXPECT_EQ(server.unlockCalls, 1u);
    // Without memory for the object, nothing is sent.
    server.AddArea(0x4040, plc, 4);
    // With dataAddress cleared, the call has to find the object again, now in an area of 4 bytes
    // that cannot hold the 64 of FB_Motor.
    server.Entry(unlocked.handle)->dataAddress = nullptr;
    EXPECT_EQ(server.NrpNotifyMethodResult(&client, 0x77, 4, 0, unlocked.handle), 1u);
    EXPECT_EQ(server.sends.size(), 1u);
}

// NrpSplitMethodSpec ends the names by cutting the text in place and leaves pointers into it in
// spec, while the cuts object remembers what to put back.
TEST(MethodSpec, SplittingTheTextAfterTheHash)
{
    // A(01)#B(0203) splits into A with 1 byte and B with 2. A bad second list undoes the first as
    // well: in A(01)#B(0x) the x is not hex, so the whole text stays one name. Without a first
    // name, as in #X or (01), nothing is split.
    struct
    {
        const char* text;
        bool two;
        const char* first;  // the first name as cut
        bool firstOpen;
        uint32_t firstCount;
        const char* second;
        uint32_t secondCount;
    } cases[] = {
        {"M", false, "M", false, 0, "", 0},
        {"A(0102)", false, "A", true, 2, "", 0},
        {"A(012)", false, "A(012)", true, 0, "", 0},  // even: noted, not cut
        {"A()", false, "A()", true, 0, "", 0},
        {"A(0g)", false, "A(0g)", false, 0, "", 0},  // not hex: a plain name
        {"A(01)#B(0203)", true, "A", true, 1, "B", 2},
        {"A#B", true, "A", false, 0, "B", 0},
        {"A(012)#B", true, "A(012)", false, 0, "B", 0},
        {"A(01)#B(0x)", false, "A(01)#B(0x)", false, 0, "", 0},
        {"#X", false, "#X", false, 0, "", 0},
        {"(01)", false, "(01)", false, 0, "", 0},
    };
    for (const auto& c : cases)
    {
        // The cuts write into the text, which a string literal does not allow, so each case works
        // on a copy that includes the terminator.
        std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
        NrpMethodSpec spec{};
        {
            // The inner scope ends the life of cuts before the text is compared below, and that
            // puts the cut characters back. The names in spec must be read inside the scope, while
            // they still end at the cuts.
            CNrpTextCuts cuts;
            NrpSplitMethodSpec(spec, text.data(), cuts);
            EXPECT_EQ(spec.secondHash != nullptr, c.two) << c.text;
            EXPECT_STREQ(spec.firstName, c.first) << c.text;
            EXPECT_EQ(spec.firstOpen != nullptr, c.firstOpen) << c.text;
            EXPECT_EQ(spec.firstCount, c.firstCount) << c.text;
            if (c.two)
            {
                EXPECT_STREQ(spec.secondName, c.second) << c.text;
                EXPECT_EQ(spec.secondCount, c.secondCount) << c.text;
            }
        }
        EXPECT_STREQ(text.data(), c.text) << "restored";
    }
}
}  // namespace
