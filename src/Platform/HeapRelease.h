#pragma once

#include <malloc.h>

namespace Platform::HeapRelease {

// Gives the pages the allocator holds free (start-up's temporary memory, in
// every thread's arena) back to the system. Takes a moment; nothing changes
// for the memory in use.
inline void returnFreePages()
{
    ::malloc_trim(0);
}

}  // namespace Platform::HeapRelease
