/*
 * Keeps type names sorted and free of duplicates in a balanced binary tree. An insertion descends
 * by comparing bytes, adds a red leaf or finds the node that has the key, and repairs colours on
 * the way back up, so each subtree comes back with a possibly new top that must be linked.
 * Rotations relink nodes without moving them, which keeps value places valid until the map is
 * cleared. Keys own their text, inline or in a heap block that is made before the old one is
 * freed.
 */
#include "NrpTypeNameMap.h"

#include <cstring>
#include <new>

#include "HcException.h"
#include "HcOs.h"

// ---- Key texts -----------------------------------------------------------------------------------

NrpSmallText& NrpSmallText::operator=(const NrpSmallText& other)
{
    if (this != &other)
        Assign(other.Text(), other.Length());
    return *this;
}

void NrpSmallText::Release()
{
    if (m_pHeap != nullptr)
        HcMemFree(m_pHeap);
    m_pHeap = nullptr;
    m_nCapacity = INLINE_CHARACTERS + 1;
    m_nUsed = 1;
    m_inline[0] = 0;
}

void NrpSmallText::Assign(const char* text, uint64_t length)
{
    // Ruling out UINT64_MAX keeps length + 1 below from wrapping to 0.
    if (length >= OsMemMaxSize(1) || length == UINT64_MAX)
    {
        Release();
        return;
    }
    char* heap = nullptr;
    // Seven characters and the zero fill the inline array; eight take a block of 9 bytes.
    if (length > INLINE_CHARACTERS)
    {
        heap = static_cast<char*>(HcMemAllocate(length + 1, nullptr, 0));
        if (heap == nullptr)
            HcRaiseException(HC_EXC_OUT_OF_MEMORY);
    }
    // The text may be this object's own: copy before the old block goes.
    std::memmove(heap != nullptr ? heap : m_inline, text, length);
    (heap != nullptr ? heap : m_inline)[length] = 0;
    if (m_pHeap != nullptr)
        HcMemFree(m_pHeap);
    m_pHeap = heap;
    m_nCapacity = heap != nullptr ? length + 1 : INLINE_CHARACTERS + 1;
    m_nUsed = length + 1;
}

int NrpCompareKeyText(const char* a, uint64_t aLength, const char* b, uint64_t bLength)
{
    // INT sorts before INT16: the three shared bytes are equal, so the lengths decide.
    int d = std::memcmp(a, b, aLength < bLength ? aLength : bLength);
    if (d != 0)
        return d;
    return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

// ---- The tree ------------------------------------------------------------------------------------

namespace
{
using Node = NrpTypeNameMap::Node;

bool IsRed(const Node* node) { return node != nullptr && node->red; }

// Needs a red right child. It takes over the node's colour and the node turns red, so the number
// of black nodes on each path is unchanged.
Node* RotateLeft(Node* node)
{
    Node* right = node->right;
    node->right = right->left;
    right->left = node;
    right->red = node->red;
    node->red = true;
    return right;
}

Node* RotateRight(Node* node)
{
    Node* left = node->left;
    node->left = left->right;
    left->right = node;
    left->red = node->red;
    node->red = true;
    return left;
}

void FlipColours(Node* node)
{
    node->red = !node->red;
    node->left->red = !node->left->red;
    node->right->red = !node->right->red;
}

int CompareWith(const char* key, uint64_t length, const Node* node)
{
    return NrpCompareKeyText(key, length, node->key.Text(), node->key.Length());
}
}  // namespace

NrpTypeNameMap::Node* NrpTypeNameMap::Insert(Node* node, const char* key, uint64_t length, Node*& place,
                                            bool& created)
{
    if (node == nullptr)
    {
        void* block = HcMemAllocate(sizeof(Node), nullptr, 0);
        if (block == nullptr)
            HcRaiseException(HC_EXC_OUT_OF_MEMORY);
        Node* made = nullptr;
        try
        {
            made = new (block) Node{nullptr, nullptr, NrpSmallText(key, length), nullptr, true};
        }
        catch (...)
        {
            // The key text may need a block of its own and raise; the node's block has no other
            // owner yet.
            HcMemFree(block);
            throw;
        }
        place = made;
        created = true;
        return made;
    }
    int d = CompareWith(key, length, node);
    if (d < 0)
        node->left = Insert(node->left, key, length, place, created);
    else if (d > 0)
        node->right = Insert(node->right, key, length, place, created);
    else
        place = node;

    // The order counts, as each repair can create the case for the next. Adding A, B, C: B rotates
    // above A, then C makes both children red and the flip turns them black.
    if (IsRed(node->right) && !IsRed(node->left))
        node = RotateLeft(node);
    if (IsRed(node->left) && IsRed(node->left->left))
        node = RotateRight(node);
    if (IsRed(node->left) && IsRed(node->right))
        FlipColours(node);
    return node;
}

const NrpDataTypeEntry*& NrpTypeNameMap::Insert(const char* key, uint64_t length)
{
    Node* place = nullptr;
    bool created = false;
    m_pRoot = Insert(m_pRoot, key, length, place, created);
    // A flip can leave the root red.
    m_pRoot->red = false;
    if (created)
        ++m_nCount;
    return place->value;
}

const NrpTypeNameMap::Node* NrpTypeNameMap::Find(const char* key, uint64_t length) const
{
    const Node* node = m_pRoot;
    while (node != nullptr)
    {
        int d = CompareWith(key, length, node);
        if (d == 0)
            return node;
        node = d < 0 ? node->left : node->right;
    }
    return nullptr;
}

void NrpTypeNameMap::Free(Node* node)
{
    if (node == nullptr)
        return;
    Free(node->left);
    Free(node->right);
    node->~Node();
    HcMemFree(node);
}

void NrpTypeNameMap::Clear()
{
    Free(m_pRoot);
    m_pRoot = nullptr;
    m_nCount = 0;
}
