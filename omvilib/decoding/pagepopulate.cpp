/*
 * Makes a buffer's pages present ahead of use. populatePages asks Linux to fault in the whole
 * pages in one call where MADV_POPULATE_WRITE exists, and the touch functions step through the
 * buffer one page at a time.
 */
#include "omvilib/decoding/pagepopulate.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

size_t pageSize() {
#ifdef __linux__
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#else
    return 4096;
#endif
}

}  // namespace

void populatePages(void* bytes, size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const uintptr_t page = pageSize();
    // begin rounds up and end rounds down. With 4096-byte pages, bytes at 100 and size 9000 give
    // begin 4096 and end 8192, so one whole page is populated and the partial edges are left to
    // the writes.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)bytes;
    (void)size;
#endif
}

void touchPages(void* bytes, size_t size) {
    populatePages(bytes, size);
    // Volatile: the writes must happen even where the memory is freed right after.
    volatile char* at = static_cast<volatile char*>(bytes);
    for (size_t i = 0; i < size; i += pageSize()) at[i] = 0;
}

void touchPagesForReading(const void* bytes, size_t size) {
    const volatile char* at = static_cast<const volatile char*>(bytes);
    for (size_t i = 0; i < size; i += pageSize()) (void)at[i];
}
