/*
 * Checks names that become one path component. Unsafe forms are refused, and image and model names
 * also need a lower-cased extension from fixed allow-lists; each refusal logs one ERROR line. The
 * has*Extension tests match the lists without checking or logging. printableName escapes control
 * characters for log lines.
 */
#include "pathcheck.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>

#include "xputils.h"

namespace {

// Downloaded files never select a script, archive or network plug-in of the scene library.
const std::initializer_list<const char*> imageExtensions = {"jpg", "jpeg", "png", "rgb",  "rgba",
                                                            "bmp", "tga",  "tif", "tiff", "gif"};
const std::initializer_list<const char*> modelExtensions = {"osg", "osgt", "osgb", "ive", "obj", "3ds"};
const std::initializer_list<const char*> tileExtensions = {"quad", "qcol", "grd"};

bool isControl(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Works on the unsigned byte, so bytes from 0x80 up, as in UTF-8 names, are not control
    // characters.
    return u < 0x20 || u == 0x7f;
}

std::string lowerCaseExtension(const std::string& name) {
    // Takes the text after the last dot: "a.tar.PNG" gives "PNG", which is lowered below. A name
    // with no dot gives an empty extension, which no list holds.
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
    // An unsafe name logs only its own line, never the extension line as well.
    if (!checkStorageName(name)) return false;
    if (extensionIn(name, allowed)) return true;
    logMessage(LOG_ERROR, "Refused name '%s': no reader allowed for its extension.", printableName(name).c_str());
    return false;
}

}  // namespace

std::string printableName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (isControl(c)) {
            char hex[8];
            // A tab becomes \x09; its four characters and the terminator fit the buffer.
            std::snprintf(hex, sizeof(hex), "\\x%02x", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

bool hasControlCharacter(const std::string& text) { return std::any_of(text.begin(), text.end(), isControl); }

bool checkStorageName(const std::string& name) {
    // ".." is refused anywhere, even in "a..b", and the separator test also refuses names such as
    // "/x".
    const bool unsafe = name.empty() || name.find("..") != std::string::npos ||
                        name.find_first_of("/\\") != std::string::npos || hasControlCharacter(name);
    if (unsafe) logMessage(LOG_ERROR, "Refused unsafe name '%s'.", printableName(name).c_str());
    return !unsafe;
}

bool checkImageName(const std::string& name) { return checkExtension(name, imageExtensions); }

bool hasImageExtension(const std::string& name) { return extensionIn(name, imageExtensions); }

bool hasModelExtension(const std::string& name) { return extensionIn(name, modelExtensions); }

bool hasAllowedReaderExtension(const std::string& name) {
    // Also accepts the tile extensions, which have no check* counterpart.
    return hasImageExtension(name) || hasModelExtension(name) || extensionIn(name, tileExtensions);
}

bool checkModelName(const std::string& name) { return checkExtension(name, modelExtensions); }
