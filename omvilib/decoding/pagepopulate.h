#pragma once

#include <cstddef>

// Fresh memory is dear at its first touch of each page, most of all under virtualisation (a fault in the system, and
// in the host where it keeps page tables of its own). Memory that a process keeps for the same use file after file
// is made present at once, before the first file, so that the first file costs what later ones do.

// Makes the whole pages within [bytes, bytes + size) present and writable in one call where the system can;
// elsewhere the writes take the faults.
void populatePages(void* bytes, size_t size);

// populatePages(), then a write to each page, which the host may still take as its own first touch.
void touchPages(void* bytes, size_t size);

// A read of each page of memory that this process only reads.
void touchPagesForReading(const void* bytes, size_t size);
