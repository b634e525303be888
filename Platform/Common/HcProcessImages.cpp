/*
 * Walks the loaded ELF objects with dl_iterate_phdr and fills in the image of the first one whose
 * loader path the caller's filter accepts. If none is found, the caller's image is left untouched.
 */
#include "HcProcessImages.h"

#include <link.h>

#include <cstdlib>

namespace HcPlatform
{
namespace
{
struct Search
{
    bool (*accept)(const char*, void*);
    void* context;
    ProcessImage* image;
    bool found;
};

int Visit(struct dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<Search*>(data);
    const char* path = info->dlpi_name;
    // Returning 0 continues the walk; objects without a name never reach the filter.
    if (path == nullptr || path[0] == '\0' || !search->accept(path, search->context))
        return 0;
    uint64_t low = UINT64_MAX;
    uint64_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        low = segment.p_vaddr < low ? segment.p_vaddr : low;
        // The extent includes gaps: segments at 0x0 of 0x1000 bytes and at 0x2000 of 0x500 give
        // 0x2500.
        high = segment.p_vaddr + segment.p_memsz > high ? segment.p_vaddr + segment.p_memsz : high;
    }
    if (high <= low)
        return 0;
    search->image->base = reinterpret_cast<void*>(info->dlpi_addr + low);
    search->image->size = high - low;
    char* full = realpath(path, nullptr);
    // Falls back to the loader's path when realpath fails.
    search->image->path = full != nullptr ? full : path;
    search->image->loaderPath = path;
    std::free(full);
    search->found = true;
    return 1;
}
}  // namespace

bool FindProcessImage(bool (*accept)(const char* loaderPath, void* context), void* context, ProcessImage* image)
{
    Search search{accept, context, image, false};
    dl_iterate_phdr(Visit, &search);
    return search.found;
}

}  // namespace HcPlatform
