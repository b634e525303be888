#include "OsPageMap.h"

COsRecursiveSpinLock OsPageMapLock;

void OsInitPageMapLock() { OsPageMapLock.Init(); }

void OsDeletePageMapLock() {}
