// The worker thread of a threaded port in the kernel build: a system thread that ends itself.
#include "NrpHost.h"

namespace
{
void PortWorkerRoutine(void* port)
{
    OvmRunPortWorker(port);
    OsTerminateThread(STATUS_SUCCESS);
}
}  // namespace

void* NrpStartPortWorker(void* port) { return OsCreateThread(PortWorkerRoutine, port); }
