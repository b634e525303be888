// The lock of the page-level memory for real-time contexts, which guards its reservations.
#pragma once

#include "OsRecursiveSpinLock.h"

extern COsRecursiveSpinLock OsPageMapLock;

// At driver entry, before anything can reserve pages.
void OsInitPageMapLock();
// At unload; the lock holds nothing to give back.
void OsDeletePageMapLock();
