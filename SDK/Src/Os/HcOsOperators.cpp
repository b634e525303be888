// The class-level new and delete of the hosts with an OS layer of their own, compiled into
// each such layer: every form goes to HcMemAllocate or HcMemFree. The one-argument delete is
// the host's own (the CE host tests for null before HcMemFree, the kernel host does not).
#include "HcOs.h"

void* HcOperatorNew(size_t size) { return HcMemAllocate(size, nullptr, 0); }
void* HcOperatorNew(size_t size, const char* sourceText, uint32_t line)
{
    return HcMemAllocate(size, sourceText, line);
}
void* HcOperatorNewArray(size_t size) { return HcMemAllocate(size, nullptr, 0); }
void* HcOperatorNewArray(size_t size, const char* sourceText, uint32_t line)
{
    return HcMemAllocate(size, sourceText, line);
}
void HcOperatorDelete(void* block, size_t) { HcMemFree(block); }
void HcOperatorDeleteArray(void* block) { HcMemFree(block); }
void HcOperatorDeleteArray(void* block, size_t) { HcMemFree(block); }
