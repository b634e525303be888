// The deleting destructors of the framework's classes: an explicit operation in each class's
// table taking a flag word, whose bit 0 frees the object with HcMemFree after destroying it.
#pragma once

#include <cstdint>

#include "HcOs.h"

constexpr uint32_t NRP_DELETE_FREE = 0x1;

// The destruction of the most derived class T: every class that can be destroyed through its
// table, and that has members of its own, answers its deleting destructor with this (the
// destructors themselves are not in the tables, so a class that does not would be destroyed as
// its base).
template <class T>
void NrpDeleteObject(T* object, uint32_t flags)
{
    // Exactly T's destructor: none of them is in a table.
    object->T::~T();
    if ((flags & NRP_DELETE_FREE) != 0)
        HcMemFree(object);
}
