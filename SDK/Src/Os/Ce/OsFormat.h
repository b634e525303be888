// The CE layer's own formatting of wide texts, with the conversions of the CE wide printf family:
// %s and %c take wide arguments, %S, %hs, %C and %hc narrow ones (system code page), %ls, %ws,
// %lc and %wc wide ones; 'l' is 32-bit as on CE, ll and I64 64-bit, I, z, t and j pointer-sized.
// %n writes nothing.
#pragma once

#include <cstdarg>
#include <cstddef>

#include <windows.h>

// Formats into a buffer of `capacity` units, terminator included; what does not fit is cut.
// Answers the units written without the terminator (0 for a capacity of 0).
size_t OsFormatWide(WCHAR* buffer, size_t capacity, const WCHAR* format, ...);
size_t OsFormatWideV(WCHAR* buffer, size_t capacity, const WCHAR* format, va_list args);
