// A map from type names to their data-type entries, ordered by the bytes of the names: the set of
// types that a type uses. A left-leaning red-black tree whose nodes and longer key texts come
// from HcMemAllocate; a block that is not there raises the out-of-memory exception.
#pragma once

#include <cstdint>

#include "NrpSymbolFormats.h"

// A key text: up to 7 characters inside the object, longer ones in a block of their own.
class NrpSmallText
{
public:
    static constexpr uint32_t INLINE_CHARACTERS = 7;

    NrpSmallText() { m_inline[0] = 0; }
    NrpSmallText(const char* text, uint64_t length) : NrpSmallText() { Assign(text, length); }
    NrpSmallText(const NrpSmallText& other) : NrpSmallText() { Assign(other.Text(), other.Length()); }
    NrpSmallText& operator=(const NrpSmallText& other);
    ~NrpSmallText() { Release(); }

    // Copies the characters and a zero; a length beyond the largest allocation gives the empty
    // text.
    void Assign(const char* text, uint64_t length);
    const char* Text() const { return m_pHeap != nullptr ? m_pHeap : m_inline; }
    uint64_t Length() const { return m_nUsed - 1; }
    // Characters with the zero.
    uint64_t UsedSize() const { return m_nUsed; }
    uint64_t Capacity() const { return m_nCapacity; }

private:
    void Release();

    uint64_t m_nCapacity = INLINE_CHARACTERS + 1;
    uint64_t m_nUsed = 1;
    char* m_pHeap = nullptr;
    char m_inline[INLINE_CHARACTERS + 1];
};

// Unsigned bytes, letter case included; of two keys with a common beginning the shorter first.
int NrpCompareKeyText(const char* a, uint64_t aLength, const char* b, uint64_t bLength);

class NrpTypeNameMap
{
public:
    struct Node
    {
        Node* left;
        Node* right;
        NrpSmallText key;
        const NrpDataTypeEntry* value;
        bool red;
    };

    NrpTypeNameMap() = default;
    ~NrpTypeNameMap() { Clear(); }
    NrpTypeNameMap(const NrpTypeNameMap&) = delete;
    NrpTypeNameMap& operator=(const NrpTypeNameMap&) = delete;

    // The value place of the key, made (with a null value) when the key is new.
    const NrpDataTypeEntry*& Insert(const char* key, uint64_t length);
    // The node of the key, or null.
    const Node* Find(const char* key, uint64_t length) const;
    uint32_t Count() const { return m_nCount; }
    const Node* Root() const { return m_pRoot; }
    // Frees every node.
    void Clear();

    // Visits the nodes in key order.
    template <typename Visit>
    void ForEach(Visit visit) const
    {
        Walk(m_pRoot, visit);
    }

private:
    template <typename Visit>
    static void Walk(const Node* node, Visit& visit)
    {
        // The height of the tree is at most twice the binary logarithm of its count.
        if (node == nullptr)
            return;
        Walk(node->left, visit);
        visit(*node);
        Walk(node->right, visit);
    }
    static Node* Insert(Node* node, const char* key, uint64_t length, Node*& place, bool& created);
    static void Free(Node* node);

    uint32_t m_nCount = 0;
    Node* m_pRoot = nullptr;
};
