// The worker thread of a threaded port in the CE build: it ends by returning.
#include "NrpHost.h"

namespace
{
DWORD PortWorkerRoutine(LPVOID port)
{
    OvmRunPortWorker(port);
    return 0;
}
}  // namespace

void* NrpStartPortWorker(void* port) { return OsCreateThread(PortWorkerRoutine, port); }
