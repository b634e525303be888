// The objects loaded into this process, as the stand-ins that play a loader's list of images
// find them: where an image lies and what its file is.
#pragma once

#include <cstdint>
#include <string>

namespace HcPlatform
{

struct ProcessImage
{
    void* base;        // the lowest address of its loaded segments
    uint64_t size;     // up to the end of the highest
    std::string path;        // the real path of its file
    std::string loaderPath;  // the path as the loader names it
};

// The first loaded object (the program itself left out) whose path, as the loader names it,
// the routine accepts.
bool FindProcessImage(bool (*accept)(const char* loaderPath, void* context), void* context, ProcessImage* image);

}  // namespace HcPlatform
