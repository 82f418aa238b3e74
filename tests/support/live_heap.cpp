#include "support/live_heap.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OMVI_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OMVI_SANITIZER_ALLOCATOR 1
#endif

#ifdef OMVI_SANITIZER_ALLOCATOR
// The sanitizers' run-time offers it whichever compiler built them; not every compiler ships its header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();

size_t liveHeapBytes() { return __sanitizer_get_current_allocated_bytes(); }
#else
#include <malloc.h>

// Large blocks are mapped apart from the heap's arenas and counted apart.
size_t liveHeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
#endif
