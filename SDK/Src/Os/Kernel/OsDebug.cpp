#include "Platform/WinKernel/HcNtKernel.h"
#include "SDK/Src/Os/HcOs.h"

void OsDebugOutput(const char* text) { DbgPrint("%s", text); }
