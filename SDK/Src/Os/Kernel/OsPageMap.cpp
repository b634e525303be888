#include "SDK/Src/Os/Kernel/OsPageMap.h"

COsRecursiveSpinLock OsPageMapLock;

void OsInitPageMapLock() { OsPageMapLock.Init(); }

void OsDeletePageMapLock() {}
