// One level of the symbol-path parser: the parse state of NrpParseSymbol and the rules for
// members, arrays, bits and dereferences, and for methods, notification methods, properties and
// interface casts. Every character it cuts in the path is restored when the level ends.
#pragma once

#include <cstdint>

#include "NrpWatchServer.h"

// Where the text after "#" splits into one or two methods with their argument bytes.
struct NrpMethodSpec
{
    char* secondHash;  // null with one method
    char* secondName;
    char* secondOpen;
    char* secondClose;
    uint32_t secondCount;
    char* firstName;
    char* firstOpen;
    char* firstClose;
    uint32_t firstCount;
};

// Characters cut to zero for the time of one parse level.
class CNrpTextCuts
{
public:
    CNrpTextCuts() = default;
    ~CNrpTextCuts() { RestoreAll(); }
    CNrpTextCuts(const CNrpTextCuts&) = delete;
    CNrpTextCuts& operator=(const CNrpTextCuts&) = delete;

    void Cut(char* at);
    void RestoreAll();
    uint32_t Count() const { return m_nCount; }
    // Restores the cuts made after the first `count`.
    void RestoreTo(uint32_t count);
    // Puts the characters back for a while (a message shows the path as sent) and cuts again.
    void Suspend();
    void Resume();

    // The cuts of the parse level above, while this level runs.
    CNrpTextCuts* outer = nullptr;

private:
    static constexpr uint32_t MAX_CUTS = 16;
    char* m_at[MAX_CUTS] = {};
    char m_saved[MAX_CUTS] = {};
    uint32_t m_nCount = 0;
};

// Splits the text after "#": cuts the second "#" and valid parentheses. A non-hex character
// between parentheses undoes every cut.
void NrpSplitMethodSpec(NrpMethodSpec& spec, char* text, CNrpTextCuts& cuts);

// Parse flags the parser reads.
constexpr uint32_t NRP_PARSE_REFERENCE = 0x4;
constexpr uint32_t NRP_PARSE_OBJECTPTR = 0x8;
constexpr uint32_t NRP_PARSE_INTERFACE = 0x400;
constexpr uint32_t NRP_PARSE_ANYSIZE = 0x100000;

struct NrpParseState
{
    NrpSymbolIndexEntry* symbol;
    const char* fullPath;
    const char* typeName;
    uint32_t flags;
    char* rest;
    uint32_t group;
    uint32_t offset;
    uint32_t* result;
    NrpSymbolData* table;
    NrpHandleEntry* reuse;
    uint32_t selector;
};

class CNrpPathParser
{
public:
    CNrpPathParser(CNrpWatchServerR0& server, const NrpParseState& state) : s(server), m(state)
    {
        cuts.outer = s.m_pParseCuts;
        s.m_pParseCuts = &cuts;
    }
    ~CNrpPathParser() { s.m_pParseCuts = cuts.outer; }
    CNrpPathParser(const CNrpPathParser&) = delete;
    CNrpPathParser& operator=(const CNrpPathParser&) = delete;
    NrpHandleEntry* Parse();

private:
    // The member a method or property element follows ("#" or "." right after a member).
    struct MemberContext
    {
        const NrpDataTypeEntry* item;
        uint32_t offset;  // the index offset with the member's offset added
    };

    NrpHandleEntry* ImplicitDereference();
    NrpHandleEntry* Dereference();
    NrpHandleEntry* Members(NrpDataTypeIndexEntry* type);
    NrpHandleEntry* Arrays(NrpDataTypeIndexEntry* type);
    NrpHandleEntry* OpenArrays(const NrpDataTypeEntry* type, char* text);
    NrpHandleEntry* MethodElement(char* text, const MemberContext* member);
    NrpHandleEntry* ObjectProperty(char* text, const MemberContext* member);
    NrpHandleEntry* PropertyMember(NrpDataTypeIndexEntry* owner, const NrpDataTypeEntry* item, uint16_t position,
                                   uint32_t offset, NrpHandleEntry* chain);
    NrpHandleEntry* OpenLengthDereference(NrpDataTypeIndexEntry* owner, const NrpDataTypeEntry* item,
                                          const char* pointee, char* text);

    // Parses text against a type one level down (below a dereference: no symbol, offset 0).
    NrpHandleEntry* Below(const char* typeName, char* text, uint32_t group, uint32_t flags);
    // The dereference entry at the end of a path: group, size, type, the parse's symbol.
    NrpHandleEntry* DereferenceEntry(uint32_t group, const char* typeName, bool withType);
    // What a pointer or reference names: the rest of the text parsed below it, or, at the end of
    // the path, its dereference entry. Null with the code set.
    NrpHandleEntry* Indirection(const char* target, char* text, uint32_t group, bool withType);
    // A new entry of this parse's symbol in front of `chain`; without one the chain is released.
    NrpHandleEntry* NewEntry(NrpHandleEntry* reuse, const char* message, NrpHandleEntry* chain);
    // The type a method or property element works on, and an interface cast that may follow;
    // false when the cast names no interface.
    bool InterfaceCast(char*& text, uint32_t flags, NrpDataTypeIndexEntry*& lookup,
                       const NrpDataTypeEntry*& interfaceType);
    // A "<" type ">" (not "<<") at the text: the type name and the text after it.
    void TakeCast(char*& text, const char*& typeName);
    // A "<<" type ">>" at the text: the type name, or null.
    const char* TakeInterfaceCast(char*& text);
    bool IsInterface(const NrpDataTypeEntry* type, uint32_t flags) const;
    NrpHandleEntry* Take(NrpHandleEntry* reuse, const char* message);
    NrpHandleEntry* Fail(uint32_t code);
    template <typename... Args>
    NrpHandleEntry* Fail(uint32_t code, const char* format, Args... args);
    void Release(NrpHandleEntry* chain);
    NrpHandleEntry* ReuseNext() const { return m.reuse != nullptr ? m.reuse->next : nullptr; }

    CNrpWatchServerR0& s;
    NrpParseState m;
    CNrpTextCuts cuts;
};
