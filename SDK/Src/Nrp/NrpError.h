// Device-protocol error numbers with their texts, their result-code form and the display names
// of the device states and notification transmission modes.
//
// An error number travels in messages as the bare number (0 for success) and inside the runtime
// as the result code 0x98110000 + number.
#pragma once

#include <cstdint>

enum NrpError : uint32_t
{
    NRPERR_NOERROR = 0,
    NRPERR_GENERIC = 0x700,
    NRPERR_SERVICE_NOT_SUPPORTED = 0x701,
    NRPERR_INVALID_GROUP = 0x702,
    NRPERR_INVALID_OFFSET = 0x703,
    NRPERR_NOT_PERMITTED = 0x704,
    NRPERR_SIZE = 0x705,
    NRPERR_INVALID_DATA = 0x706,
    NRPERR_NOT_READY = 0x707,
    NRPERR_BUSY = 0x708,
    NRPERR_INVALID_CONTEXT = 0x709,
    NRPERR_NO_MEMORY = 0x70A,
    NRPERR_INVALID_PARAMETER = 0x70B,
    NRPERR_NOT_FOUND = 0x70C,
    NRPERR_SYNTAX = 0x70D,
    NRPERR_INCOMPATIBLE = 0x70E,
    NRPERR_EXISTS = 0x70F,
    NRPERR_SYMBOL_NOT_FOUND = 0x710,
    NRPERR_SYMBOL_VERSION_INVALID = 0x711,
    NRPERR_INVALID_STATE = 0x712,
    NRPERR_TRANSMODE_NOT_SUPPORTED = 0x713,
    NRPERR_NOTIFY_HANDLE_INVALID = 0x714,
    NRPERR_CLIENT_UNKNOWN = 0x715,
    NRPERR_NO_MORE_HANDLES = 0x716,
    NRPERR_INVALID_WATCH_SIZE = 0x717,
    NRPERR_NOT_INITIALIZED = 0x718,
    NRPERR_TIMEOUT = 0x719,
    NRPERR_NO_INTERFACE = 0x71A,
    NRPERR_INVALID_INTERFACE = 0x71B,
    NRPERR_INVALID_CLASS_ID = 0x71C,
    NRPERR_INVALID_OBJECT_ID = 0x71D,
    NRPERR_PENDING = 0x71E,
    NRPERR_ABORTED = 0x71F,
    NRPERR_WARNING = 0x720,
    NRPERR_INVALID_ARRAY_INDEX = 0x721,
    NRPERR_SYMBOL_NOT_ACTIVE = 0x722,
    NRPERR_ACCESS_DENIED = 0x723,
    NRPERR_EXCEPTION = 0x72C,
    NRPERR_INVALID_FUNCTION_ID = 0x733,
    NRPERR_OUT_OF_RANGE = 0x734,
    NRPERR_INVALID_ALIGNMENT = 0x735,
    NRPERR_WRONG_PLATFORM_LEVEL = 0x736,
    // A length given with a null data pointer; it has no text.
    NRPERR_NULL_DATA = 0x741,
};

// 0 for 0; otherwise (number XOR 0x98110000) OR 0x18110000, which is 0x98110000 + number for
// every number from 1 to 0xFFFF.
uint32_t NrpErrorToHResult(uint32_t number);
// 0 for a success (top bit clear); the low 16 bits when bits 16 to 30 hold 0x1811; 0x700 for
// every other failure.
uint32_t NrpErrorFromHResult(uint32_t result);
// The text of an error number (not of a result code): the number's result code is looked up, so
// a number the table does not know, 0 included, has the empty text.
const char* NrpErrorText(uint32_t number);

// Device states 0 to 16 by name; states 17 to 19 have a null name and every other state is
// "INVALID".
const char* NrpStateName(int32_t state);
const char16_t* NrpStateNameW(int32_t state);
// Transmission modes 0 to 4 and 10 by name, 5 to 9 the empty text, 11 to 31 a null name, every
// other mode "NOTRANS".
const char* NrpTransModeName(int32_t mode);
const char16_t* NrpTransModeNameW(int32_t mode);
