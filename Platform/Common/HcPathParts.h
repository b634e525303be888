// The parts of a registry-style path, shared by the stand-ins.
#pragma once

#include <string>
#include <vector>

namespace HcPlatform
{

// The parts between the backslashes; empty parts (doubled or outer separators) are dropped.
inline std::vector<std::u16string> SplitBackslashPath(const std::u16string& path)
{
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t unit : path)
    {
        if (unit != u'\\')
        {
            part += unit;
            continue;
        }
        if (!part.empty())
            parts.push_back(part);
        part.clear();
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

}  // namespace HcPlatform
