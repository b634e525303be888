/*
 * Keeps handle entries in a height-balanced (AVL) search tree ordered by NrpCompareHandles. The
 * entries are the nodes themselves, with link1 as left and link2 as right child, so nothing is
 * allocated and an entry can sit in only one tree at a time. Insertion and removal recurse down
 * and rebalance on the way back, each step returning the new top of its subtree for the caller to
 * store. Entries that compare equal may coexist, so removal goes by address and lookup by order.
 */
#include "NrpHandleTree.h"

#include <algorithm>

#include "NrpWatchServer.h"

namespace
{
uint32_t HeightOf(const NrpHandleEntry* n) { return n != nullptr ? n->height : 0; }
NrpHandleEntry*& Left(NrpHandleEntry* n) { return n->link1; }
NrpHandleEntry*& Right(NrpHandleEntry* n) { return n->link2; }

void Update(NrpHandleEntry* n) { n->height = 1 + std::max(HeightOf(Left(n)), HeightOf(Right(n))); }

NrpHandleEntry* RotateRight(NrpHandleEntry* n)
{
    NrpHandleEntry* l = Left(n);
    Left(n) = Right(l);
    Right(l) = n;
    // n is now a child of l, so its height must be renewed first.
    Update(n);
    Update(l);
    return l;
}

NrpHandleEntry* RotateLeft(NrpHandleEntry* n)
{
    NrpHandleEntry* r = Right(n);
    Right(n) = Left(r);
    Left(r) = n;
    Update(n);
    Update(r);
    return r;
}

NrpHandleEntry* Balance(NrpHandleEntry* n)
{
    Update(n);
    // Widening to signed 64 bits lets the difference go negative: heights 1 and 3 give -2 instead
    // of wrapping.
    int64_t skew = int64_t{HeightOf(Left(n))} - HeightOf(Right(n));
    if (skew > 1)
    {
        // When the inner grandchild is taller, one rotation would not level the tree. For 3 with
        // left child 1 and its right child 2, the first rotation lifts 2 above 1 and the second
        // lifts it above 3.
        if (HeightOf(Left(Left(n))) < HeightOf(Right(Left(n))))
            Left(n) = RotateLeft(Left(n));
        return RotateRight(n);
    }
    if (skew < -1)
    {
        if (HeightOf(Right(Right(n))) < HeightOf(Left(Right(n))))
            Right(n) = RotateRight(Right(n));
        return RotateLeft(n);
    }
    return n;
}

NrpHandleEntry* Insert(NrpHandleEntry* node, NrpHandleEntry* entry)
{
    if (node == nullptr)
    {
        Left(entry) = nullptr;
        Right(entry) = nullptr;
        entry->height = 1;
        return entry;
    }
    // An equal entry goes right, though later rotations may bring equals to the left as well.
    if (CNrpWatchServerR0::NrpCompareHandles(entry, node) < 0)
        Left(node) = Insert(Left(node), entry);
    else
        Right(node) = Insert(Right(node), entry);
    return Balance(node);
}

NrpHandleEntry* RemoveSmallest(NrpHandleEntry* node, NrpHandleEntry*& smallest)
{
    if (Left(node) == nullptr)
    {
        smallest = node;
        // The smallest node has no left child, so its right subtree can take its place.
        return Right(node);
    }
    Left(node) = RemoveSmallest(Left(node), smallest);
    return Balance(node);
}

// Entries the tree holds more than once under one order (made without sharing) lie on either
// side of each other: both sides are searched then.
NrpHandleEntry* Remove(NrpHandleEntry* node, NrpHandleEntry* entry, bool& removed)
{
    if (node == nullptr)
        return nullptr;
    if (node != entry)
    {
        int d = CNrpWatchServerR0::NrpCompareHandles(entry, node);
        if (d <= 0)
            Left(node) = Remove(Left(node), entry, removed);
        if (d >= 0 && !removed)
            Right(node) = Remove(Right(node), entry, removed);
        return removed ? Balance(node) : node;
    }
    removed = true;
    NrpHandleEntry* left = Left(node);
    NrpHandleEntry* right = Right(node);
    // The children were saved above; the removed entry now links to itself, which marks it as
    // taken but unattached.
    Left(node) = node;
    Right(node) = node;
    node->height = 0;
    if (left == nullptr || right == nullptr)
        return left != nullptr ? left : right;
    NrpHandleEntry* successor = nullptr;
    NrpHandleEntry* rest = RemoveSmallest(right, successor);
    // The smallest entry of the right subtree can stand between both sides without breaking the
    // order.
    Left(successor) = left;
    Right(successor) = rest;
    return Balance(successor);
}

bool Balanced(const NrpHandleEntry* n, uint32_t& height)
{
    if (n == nullptr)
    {
        height = 0;
        return true;
    }
    uint32_t l = 0;
    uint32_t r = 0;
    if (!Balanced(n->link1, l) || !Balanced(n->link2, r))
        return false;
    height = 1 + std::max(l, r);
    // Checks stored heights and balance, not the order of the entries.
    return n->height == height && (l > r ? l - r : r - l) <= 1;
}
}  // namespace

void NrpTreeInsert(NrpHandleEntry*& root, NrpHandleEntry* entry) { root = Insert(root, entry); }

void NrpTreeRemove(NrpHandleEntry*& root, NrpHandleEntry* entry)
{
    bool removed = false;
    root = Remove(root, entry, removed);
}

NrpHandleEntry* NrpFindEqualHandle(NrpHandleEntry* node, const NrpHandleEntry* entry)
{
    while (node != nullptr)
    {
        int d = CNrpWatchServerR0::NrpCompareHandles(entry, node);
        // With several equal entries this gives the one met first from the root, not necessarily
        // the entry passed in.
        if (d == 0)
            return node;
        node = d < 0 ? node->link1 : node->link2;
    }
    return nullptr;
}

bool NrpTreeIsBalanced(const NrpHandleEntry* root)
{
    uint32_t height = 0;
    return Balanced(root, height);
}
