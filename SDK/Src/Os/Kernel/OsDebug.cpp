/*
 * Sends text to the kernel debugger; percent signs in it print literally.
 */
#include <ntddk.h>
#include "HcOs.h"

void OsDebugOutput(const char* text) { DbgPrint("%s", text); }
