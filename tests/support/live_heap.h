#pragma once

#include <cstddef>

// The bytes of this process's heap allocations that are alive now. Unlike the resident memory, it leaves out what a
// sanitizer's quarantine or the allocator keeps of freed blocks, so that growth measures what the code keeps.
size_t liveHeapBytes();
