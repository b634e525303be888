// Apart from the allocator itself, so that a program that only offers the allocator (the
// command-line front end, whose module code lives in an image of its own) needs no bindings.
#include "HcRtAllocator.h"

namespace HcPlatform
{

CBindRuntimeAllocator::CBindRuntimeAllocator(CRtAllocator& allocator, bool withSecond)
    : m_previous(RuntimeAllocator), m_previous2(RuntimeAllocator2)
{
    RuntimeAllocator = &allocator;
    RuntimeAllocator2 = withSecond ? &allocator : nullptr;
}

CBindRuntimeAllocator::~CBindRuntimeAllocator()
{
    RuntimeAllocator = m_previous;
    RuntimeAllocator2 = m_previous2;
}

}  // namespace HcPlatform
