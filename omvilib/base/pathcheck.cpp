#include "omvilib/base/pathcheck.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>

#include "omvilib/base/xputils.h"

namespace {

// Downloaded files never select a script, archive or network plug-in of the scene library.
const std::initializer_list<const char*> imageExtensions = {"jpg", "jpeg", "png", "rgb",  "rgba",
                                                            "bmp", "tga",  "tif", "tiff", "gif"};
const std::initializer_list<const char*> modelExtensions = {"osg", "osgt", "osgb", "ive", "obj", "3ds"};
const std::initializer_list<const char*> tileExtensions = {"quad", "qcol", "grd"};
// The text font is read through the font reader; no other font format is taken from a storage.
const std::initializer_list<const char*> fontExtensions = {"ttf"};

constexpr unsigned char firstC0Printable = 0x20, del = 0x7f;
constexpr unsigned char firstC1 = 0x80, lastC1 = 0x9f, c1Lead = 0xc2;

bool isContinuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// Bytes of the UTF-8 sequence that a lead byte starts; 0 for a byte that starts none.
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 0;
}

// Calls visit(first byte, byte count, whether it is a control character) for each character of the text: C0 and DEL,
// C1 (U+0080..U+009F) written in UTF-8, and a stray byte of the C1 range, which some terminals take as a control.
template <class Visit>
void forEachCharacter(const std::string& text, const Visit& visit) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = sequenceLength(c);
        if (n == 0 || i + n > text.size() || !std::all_of(text.begin() + i + 1, text.begin() + i + n, [](char b) {
                return isContinuation(static_cast<unsigned char>(b));
            }))
            n = 1;
        const unsigned char next = n == 2 ? static_cast<unsigned char>(text[i + 1]) : 0;
        const bool control = c < firstC0Printable || c == del || (n == 1 && c >= firstC1 && c <= lastC1) ||
                             (n == 2 && c == c1Lead && next <= lastC1);
        visit(i, n, control);
        i += n;
    }
}

std::string lowerCaseExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string();
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

bool extensionIn(const std::string& name, const std::initializer_list<const char*>& allowed) {
    const std::string ext = lowerCaseExtension(name);
    return std::any_of(allowed.begin(), allowed.end(), [&ext](const char* a) { return ext == a; });
}

bool checkExtension(const std::string& name, const std::initializer_list<const char*>& allowed) {
    if (!checkStorageName(name)) return false;
    if (extensionIn(name, allowed)) return true;
    logMessage(LOG_ERROR, "Refused name '%s': no reader allowed for its extension.", printableName(name).c_str());
    return false;
}

}  // namespace

std::string printableName(const std::string& name) {
    std::string out;
    forEachCharacter(name, [&name, &out](size_t first, size_t count, bool control) {
        for (size_t i = first; i < first + count; ++i) {
            if (control) {
                char hex[8];
                std::snprintf(hex, sizeof(hex), "\\x%02x", static_cast<unsigned char>(name[i]));
                out += hex;
            } else {
                out += name[i];
            }
        }
    });
    return out;
}

bool hasControlCharacter(const std::string& text) {
    bool found = false;
    forEachCharacter(text, [&found](size_t, size_t, bool control) { found = found || control; });
    return found;
}

bool checkStorageName(const std::string& name) {
    const bool unsafe = name.empty() || name.find("..") != std::string::npos ||
                        name.find_first_of("/\\") != std::string::npos || hasControlCharacter(name);
    if (unsafe) logMessage(LOG_ERROR, "Refused unsafe name '%s'.", printableName(name).c_str());
    return !unsafe;
}

bool checkImageName(const std::string& name) { return checkExtension(name, imageExtensions); }

bool hasImageExtension(const std::string& name) { return extensionIn(name, imageExtensions); }

bool hasModelExtension(const std::string& name) { return extensionIn(name, modelExtensions); }

bool hasAllowedReaderExtension(const std::string& name) {
    return hasImageExtension(name) || hasModelExtension(name) || extensionIn(name, tileExtensions);
}

bool checkModelName(const std::string& name) { return checkExtension(name, modelExtensions); }

bool checkFontName(const std::string& name) { return checkExtension(name, fontExtensions); }

bool hasFontExtension(const std::string& name) { return extensionIn(name, fontExtensions); }
