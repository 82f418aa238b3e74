#pragma once

// Whether this program was built with AddressSanitizer (and so, in the same tree, the viewer it runs): its shadow
// memory and its quarantine of freed blocks say nothing of a program's own needs, and it reads and builds large
// inputs several times slower, so tests check memory bounds only without it and give it smaller inputs.
#if defined(__SANITIZE_ADDRESS__)
#define OMVI_UNDER_ASAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OMVI_UNDER_ASAN
#endif
#endif

#ifdef OMVI_UNDER_ASAN
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif
