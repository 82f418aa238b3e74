#pragma once

#include <locale.h>

// A locale whose decimal separator is ',', as the GUI toolkit may select from the user's environment.
// Built once per process with localedef into a temporary directory; (locale_t)0 when the system cannot
// build one (then the test that needs it is skipped).
locale_t commaDecimalLocale();
