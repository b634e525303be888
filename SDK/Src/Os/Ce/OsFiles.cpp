/*
 * Splits wide paths into their parts and creates the directory levels of a path. Both functions
 * measure the text first and then work with unit indexes, where an index equal to the length means
 * that nothing was found.
 */
#include "OsFiles.h"

#include <cstring>
#include <initializer_list>

namespace
{
bool IsSeparator(WCHAR unit) { return unit == u'\\' || unit == u'/'; }

size_t UnitsOf(const WCHAR* text)
{
    size_t units = 0;
    while (text[units] != 0)
        ++units;
    return units;
}

// The units [from, to) into the output, cut at OS_PATH_PART_UNITS.
void Put(WCHAR* output, const WCHAR* path, size_t from, size_t to)
{
    // An empty range writes nothing, so the output keeps the empty text that OsSplitPath gave it
    // beforehand.
    if (output == nullptr || to <= from)
        return;
    size_t units = to - from < OS_PATH_PART_UNITS ? to - from : OS_PATH_PART_UNITS;
    std::memcpy(output, path + from, units * sizeof(WCHAR));
    output[units] = 0;
}

// The index of the next separator from `from` on: a "\" where there is one, else a "/".
size_t NextSeparator(const WCHAR* path, size_t from, size_t length)
{
    for (size_t i = from; i < length; ++i)
        if (path[i] == u'\\')
            return i;
    for (size_t i = from; i < length; ++i)
        if (path[i] == u'/')
            return i;
    return length;
}
}  // namespace

void OsSplitPath(const WCHAR* path, WCHAR* drive, WCHAR* dir, WCHAR* name, WCHAR* extension)
{
    if (dir == nullptr)
        return;
    for (WCHAR* output : {drive, dir, name, extension})
        if (output != nullptr)
            output[0] = 0;
    if (path == nullptr)
        return;
    size_t length = UnitsOf(path);
    size_t first = length;
    size_t last = length;
    for (size_t i = 0; i < length; ++i)
    {
        if (!IsSeparator(path[i]))
            continue;
        if (first == length)
            first = i;
        last = i;
    }
    if (first == length)
        return;
    Put(dir, path, first, last + 1);
    // The first dot ends the name: "\a\b.tar.gz" gives dir "\a\", name "b" and extension "tar.gz".
    size_t dot = last + 1;
    while (dot < length && path[dot] != u'.')
        ++dot;
    Put(name, path, last + 1, dot);
    if (dot < length)
        Put(extension, path, dot + 1, length);
}

uint32_t OsCreateDirectoryPath(const WCHAR* path)
{
    if (path == nullptr)
        return ERROR_INVALID_PARAMETER;
    size_t length = UnitsOf(path);
    if (length > OS_PATH_MAX_UNITS)
        return ERROR_FILENAME_EXCED_RANGE;
    WCHAR prefix[OS_PATH_MAX_UNITS + 1] = {};
    size_t from = 0;
    for (;;)
    {
        size_t separator = NextSeparator(path, from, length);
        if (separator == length)
            return GetLastError();
        // A separator's index is at most 258, so the terminator behind it lands at 259 at the
        // latest, the buffer's last unit.
        std::memcpy(prefix, path, (separator + 1) * sizeof(WCHAR));
        prefix[separator + 1] = 0;
        CreateDirectoryW(prefix, nullptr);
        from = separator + 1;
        // For "\a\b" the loop creates "\" and "\a\", then the whole path here. For "\a\b\" the
        // last prefix already is the whole path, so this step is left out.
        if (from < length && NextSeparator(path, from, length) == length)
            CreateDirectoryW(path, nullptr);
    }
}
