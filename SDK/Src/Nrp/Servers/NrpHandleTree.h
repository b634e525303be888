// The height-balanced tree of the dynamic handles into one symbol, ordered by the handle
// comparison. A node's first two links are its children; an entry that is taken but in no tree
// links to itself.
#pragma once

#include "NrpHandleEntry.h"

void NrpTreeInsert(NrpHandleEntry*& root, NrpHandleEntry* entry);
// Removes the entry (which must be in the tree) and links it to itself.
void NrpTreeRemove(NrpHandleEntry*& root, NrpHandleEntry* entry);
// The tree entry equal to `entry` below `node`, or null.
NrpHandleEntry* NrpFindEqualHandle(NrpHandleEntry* node, const NrpHandleEntry* entry);
// True when every node's height is right and its subtrees differ by at most one.
bool NrpTreeIsBalanced(const NrpHandleEntry* root);
