// Data types and symbols declared in code: each declaration reports the size of its entry, writes
// its data-type or symbol entry in the download form of the symbol tables, and adds the types it
// uses to one set keyed by type GUID. A server turns its declarations into a download block with
// BuildSymbolDownload. The declarations point at texts and arrays they do not own; only the
// names they format themselves are theirs.
#pragma once

#include <cstdint>

#include "HcBase.h"
#include "HcGuid.h"
#include "HcMemObject.h"
#include "NrpGuardedMap.h"

// An attribute: name and value texts.
struct NrpAttributeDesc
{
    const char* name;
    const char* value;
    NrpAttributeDesc(const char* attributeName, const char* attributeValue) : name(attributeName), value(attributeValue)
    {
    }
};

// An enumeration value: its name and a value of the type's size.
struct NrpEnumDesc
{
    const char* name;
    const void* value;
};

// Sizes of the records of the entries' lists.
uint64_t NrpAttributeEntrySize(const NrpAttributeDesc& attribute);
uint64_t NrpEnumEntrySize(const NrpEnumDesc& enumeration, uint64_t valueSize);
// Writes one enumeration record; answers its name length + 2.
uint64_t NrpWriteEnumEntry(uint8_t* at, const NrpEnumDesc& enumeration, uint64_t valueSize);

// {18071995-0000-0000-0000-0000000000xx}: the GUIDs of the base types, by their type code xx.
HcGuid NrpBaseTypeGuid(uint8_t code);
bool NrpIsZeroGuid(const HcGuid& guid);

class CNrpDataTypeDesc : public CHcMemObject
{
public:
    CNrpDataTypeDesc(const char* name, const char* typeName, uint64_t size, const HcGuid& guid, uint32_t dataType,
                     uint32_t flags, const char* comment, uint16_t attributeCount = 0,
                     const NrpAttributeDesc* attributes = nullptr, uint16_t enumCount = 0,
                     const NrpEnumDesc* enums = nullptr);
    ~CNrpDataTypeDesc() = default;
    CNrpDataTypeDesc(const CNrpDataTypeDesc&) = delete;
    CNrpDataTypeDesc& operator=(const CNrpDataTypeDesc&) = delete;

    virtual void DeletingDestructor(uint32_t flags);
    virtual void SetAttributes(uint16_t count, const NrpAttributeDesc* attributes);
    virtual void SetEnumInfos(uint16_t count, const NrpEnumDesc* enums);
    virtual uint64_t GetEntrySize();
    // False when the set could not take a type (no memory).
    virtual bool CollectTypes(CGuardedHashMap128& set, bool skipBaseTypes);
    // Into at least GetEntrySize bytes; answers the entry length.
    virtual uint64_t WriteEntry(uint8_t* entry);
    // The parts behind the comment's zero: array infos, sub-items, GUID. Answers where the entry
    // goes on.
    virtual uint64_t WriteEntryTail(uint8_t* entry, uint64_t at);
    virtual bool IsBaseType();

    const char* Name() const { return m_name; }
    const char* TypeName() const { return m_typeName; }
    const HcGuid& Guid() const { return m_guid; }
    uint64_t Size() const { return m_nSize; }
    uint32_t DataType() const { return m_nDataType; }
    uint32_t Flags() const { return m_nFlags; }
    uint32_t Offset() const { return m_nOffset; }

protected:
    // A declaration whose element the variant names (alias, member, array, pointer).
    bool CollectElement(CNrpDataTypeDesc* element, CGuardedHashMap128& set, bool skipBaseTypes);
    uint64_t WriteGuid(uint8_t* entry, uint64_t at);

    const char* m_name;
    const char* m_typeName;
    const char* m_comment;
    HcGuid m_guid;
    uint64_t m_nSize;  // 64 bits: an array whose bytes leave 32 bits is refused by the download
    uint32_t m_nDataType;
    uint32_t m_nFlags;
    uint32_t m_nOffset;
    uint16_t m_nAttributes;
    const NrpAttributeDesc* m_pAttributes;
    uint16_t m_nEnums;
    const NrpEnumDesc* m_pEnums;
};

// A base type; a type code other than 0 gives it the base types' GUID of that code.
class CNrpBaseTypeDesc : public CNrpDataTypeDesc
{
public:
    CNrpBaseTypeDesc(const char* name, uint32_t size, uint32_t dataType, uint8_t typeCode, const HcGuid& guid = HcGuid{},
                     uint32_t flags = 0, const char* comment = nullptr);
    void DeletingDestructor(uint32_t flags) override;
    bool CollectTypes(CGuardedHashMap128& set, bool skipBaseTypes) override;
    bool IsBaseType() override { return true; }
};

// Another name of a type (an enumeration, a subrange): its element's type name, GUID, size and id.
class CNrpAliasTypeDesc : public CNrpDataTypeDesc
{
public:
    CNrpAliasTypeDesc(const char* name, CNrpDataTypeDesc* element, const char* comment = nullptr,
                      uint16_t attributeCount = 0, const NrpAttributeDesc* attributes = nullptr,
                      uint16_t enumCount = 0, const NrpEnumDesc* enums = nullptr);
    void DeletingDestructor(uint32_t flags) override;
    bool CollectTypes(CGuardedHashMap128& set, bool skipBaseTypes) override;

protected:
    CNrpDataTypeDesc* m_pElement;
};

// A member of a structure, at its offset.
class CNrpMemberDesc : public CNrpAliasTypeDesc
{
public:
    CNrpMemberDesc(const char* name, CNrpDataTypeDesc* element, uint32_t offset, const char* comment = nullptr,
                   uint16_t attributeCount = 0, const NrpAttributeDesc* attributes = nullptr, uint16_t enumCount = 0,
                   const NrpEnumDesc* enums = nullptr);
    void DeletingDestructor(uint32_t flags) override;
};

// A structure of consecutive member declarations; a size of 0 is the sum of theirs.
class CNrpStructTypeDesc : public CNrpDataTypeDesc
{
public:
    CNrpStructTypeDesc(const char* name, const HcGuid& guid, uint16_t memberCount, CNrpMemberDesc* members,
                       uint32_t size = 0, uint32_t flags = 0, const char* comment = nullptr,
                       uint16_t attributeCount = 0, const NrpAttributeDesc* attributes = nullptr);
    void DeletingDestructor(uint32_t flags) override;
    uint64_t GetEntrySize() override;
    bool CollectTypes(CGuardedHashMap128& set, bool skipBaseTypes) override;
    uint64_t WriteEntryTail(uint8_t* entry, uint64_t at) override;

private:
    uint16_t m_nMembers;
    CNrpMemberDesc* m_pMembers;
};

// A one-dimensional array, named "ARRAY [l..u] OF element" unless a name is given.
class CNrpArrayTypeDesc : public CNrpDataTypeDesc
{
public:
    CNrpArrayTypeDesc(CNrpDataTypeDesc* element, uint32_t count, int32_t lower, const HcGuid& guid = HcGuid{},
                      uint32_t flags = 0, const char* comment = nullptr);
    CNrpArrayTypeDesc(const char* name, CNrpDataTypeDesc* element, uint32_t count, int32_t lower,
                      const HcGuid& guid = HcGuid{}, uint32_t flags = 0, const char* comment = nullptr);
    ~CNrpArrayTypeDesc();
    void DeletingDestructor(uint32_t flags) override;
    uint64_t GetEntrySize() override;
    bool CollectTypes(CGuardedHashMap128& set, bool skipBaseTypes) override;
    uint64_t WriteEntryTail(uint8_t* entry, uint64_t at) override;
    // The GUID of an array of a base type, from the element's code and the count, when none is
    // given. The flags stay: the GUID keys the type set and is not written.
    virtual void MakeArrayGuid();

private:
    CNrpDataTypeDesc* m_pElement;
    int32_t m_nLower;
    uint32_t m_nCount;
    char* m_pOwnName;
};

// A two-dimensional array, named "ARRAY [l1..u1, l2..u2] OF element" unless a name is given.
class CNrpArray2TypeDesc : public CNrpDataTypeDesc
{
public:
    CNrpArray2TypeDesc(CNrpDataTypeDesc* element, uint32_t count1, int32_t lower1, uint32_t count2, int32_t lower2,
                       const HcGuid& guid = HcGuid{}, uint32_t flags = 0, const char* comment = nullptr);
    CNrpArray2TypeDesc(const char* name, CNrpDataTypeDesc* element, uint32_t count1, int32_t lower1, uint32_t count2,
                       int32_t lower2, const HcGuid& guid = HcGuid{}, uint32_t flags = 0,
                       const char* comment = nullptr);
    ~CNrpArray2TypeDesc();
    void DeletingDestructor(uint32_t flags) override;
    uint64_t GetEntrySize() override;
    bool CollectTypes(CGuardedHashMap128& set, bool skipBaseTypes) override;
    uint64_t WriteEntryTail(uint8_t* entry, uint64_t at) override;

private:
    CNrpDataTypeDesc* m_pElement;
    int32_t m_nLower1;
    uint32_t m_nCount1;
    int32_t m_nLower2;
    uint32_t m_nCount2;
    char* m_pOwnName;
};

// "POINTER TO element" (8 bytes) unless a name is given.
class CNrpPointerTypeDesc : public CNrpDataTypeDesc
{
public:
    CNrpPointerTypeDesc(CNrpDataTypeDesc* element, const HcGuid& guid = HcGuid{}, uint32_t flags = 0,
                        const char* comment = nullptr);
    CNrpPointerTypeDesc(const char* name, CNrpDataTypeDesc* element, const HcGuid& guid = HcGuid{},
                        uint32_t flags = 0, const char* comment = nullptr);
    ~CNrpPointerTypeDesc();
    void DeletingDestructor(uint32_t flags) override;
    bool CollectTypes(CGuardedHashMap128& set, bool skipBaseTypes) override;

protected:
    CNrpPointerTypeDesc(const char* prefix, const char* name, CNrpDataTypeDesc* element, const HcGuid& guid,
                        uint32_t flags, const char* comment);

    CNrpDataTypeDesc* m_pElement;
    char* m_pOwnName;
};

// "REFERENCE TO element" unless a name is given.
class CNrpReferenceTypeDesc : public CNrpPointerTypeDesc
{
public:
    CNrpReferenceTypeDesc(CNrpDataTypeDesc* element, const HcGuid& guid = HcGuid{}, uint32_t flags = 0,
                          const char* comment = nullptr);
    CNrpReferenceTypeDesc(const char* name, CNrpDataTypeDesc* element, const HcGuid& guid = HcGuid{},
                          uint32_t flags = 0, const char* comment = nullptr);
    void DeletingDestructor(uint32_t flags) override;
};

class CNrpSymbolDesc
{
public:
    CNrpSymbolDesc(const char* name, const char* prefix, CNrpDataTypeDesc* type, uint32_t group, uint32_t offset,
                   uint16_t flags = 0, const char* comment = nullptr, uint16_t attributeCount = 0,
                   const NrpAttributeDesc* attributes = nullptr);
    CNrpSymbolDesc(const CNrpSymbolDesc&) = delete;
    CNrpSymbolDesc& operator=(const CNrpSymbolDesc&) = delete;

    virtual void Set(const char* name, const char* prefix, CNrpDataTypeDesc* type, uint32_t group, uint32_t offset,
                     uint16_t flags, const char* comment);
    virtual void SetAttributes(uint16_t count, const NrpAttributeDesc* attributes);
    virtual uint64_t GetEntrySize();
    virtual bool CollectTypes(CGuardedHashMap128& set, bool skipBaseTypes);
    virtual uint64_t WriteEntry(uint8_t* entry);

private:
    const char* m_name;
    const char* m_prefix;
    CNrpDataTypeDesc* m_pType;
    const char* m_comment;
    uint16_t m_nFlags;
    uint32_t m_nGroup;
    uint32_t m_nOffset;
    uint16_t m_nAttributes;
    const NrpAttributeDesc* m_pAttributes;
};

// One block in the download form (header, symbol entries in declaration order, then the entries
// of every type they use): 0, E_POINTER for a null out pointer, array or declaration, 0x9811070A
// without memory or when the block would pass 32 bits. The block comes from HcMemAllocate.
HRESULT BuildSymbolDownload(uint32_t count, CNrpSymbolDesc* const* symbols, void** block);
