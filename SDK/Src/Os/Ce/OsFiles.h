// File paths of the CE OS layer. Paths of this platform have no drive part; both "\" and "/"
// separate.
#pragma once

#include <cstdint>

#include <windows.h>

// Each output of OsSplitPath holds at most this many characters and a terminator.
constexpr uint32_t OS_PATH_PART_UNITS = 255;
// OsCreateDirectoryPath takes paths of at most this many characters.
constexpr uint32_t OS_PATH_MAX_UNITS = 259;

// Every given output is set to the empty text first (`dir` is required, a missing one ends the
// call). `dir` runs from the first separator to the last, both included, and what comes before
// the first is part of no output; the extension is the text after the first "." behind the last
// separator, the name what lies between. A path without a separator leaves everything empty.
void OsSplitPath(const WCHAR* path, WCHAR* drive, WCHAR* dir, WCHAR* name, WCHAR* extension);

// Creates every level of the path, each prefix up to and including a separator, then the whole
// path when a last part follows the last separator. The levels' results are not looked at: the
// answer is the last error after the final step (ERROR_ALREADY_EXISTS when that level was
// there; a success leaves an older error standing). Longer paths create nothing and answer
// ERROR_FILENAME_EXCED_RANGE.
uint32_t OsCreateDirectoryPath(const WCHAR* path);
