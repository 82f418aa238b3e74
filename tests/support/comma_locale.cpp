#include "support/comma_locale.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/process.h"
#include "support/tempdir.h"

namespace {

const char* const localeSource =
    "LC_NUMERIC\n"
    "decimal_point \"<U002C>\"\n"
    "thousands_sep \"<U002E>\"\n"
    "grouping 3;3\n"
    "END LC_NUMERIC\n";

locale_t buildCommaLocale() {
    static TempDir dir;
    if (dir.path().empty() || !writeFile(dir.file("comma.src"), localeSource)) return static_cast<locale_t>(0);
    // Only the numeric category is defined; -c writes the locale despite the missing others.
    ProcessResult built =
        runProcess({"/usr/bin/localedef", "-c", "-i", dir.file("comma.src"), "-f", "UTF-8", dir.file("comma")});
    if (built.exitStatus < 0 || built.exitStatus > 1) return static_cast<locale_t>(0);
    setenv("LOCPATH", dir.path().c_str(), 1);
    locale_t comma = newlocale(LC_NUMERIC_MASK, "comma", static_cast<locale_t>(0));
    unsetenv("LOCPATH");
    if (!comma) return comma;
    // Make sure the locale really writes a decimal comma before a test relies on it.
    locale_t previous = uselocale(comma);
    char text[16];
    snprintf(text, sizeof text, "%.1f", 1.5);
    uselocale(previous);
    if (strcmp(text, "1,5") != 0) {
        freelocale(comma);
        return static_cast<locale_t>(0);
    }
    return comma;
}

}  // namespace

locale_t commaDecimalLocale() {
    static const locale_t comma = buildCommaLocale();
    return comma;
}
