// Linked into the render tests of the AddressSanitizer tree only. The GL driver is unloaded before the process
// exits, so the memory it keeps shows up as leaks from an unknown module that cannot be told from ours.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
