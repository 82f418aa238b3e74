#pragma once

#include <string>

// Names from documents and storage lists (layer names, image, model and model-texture ids) become one component
// of a path in every storage. These checks log one ERROR line and return false for a name that must not.

// Refuses an empty name and one that is absolute or holds "..", '/', '\\' or a control character.
bool checkStorageName(const std::string& name);

// As checkStorageName, and the extension must select an image reader of the allow-list.
bool checkImageName(const std::string& name);

// As checkStorageName, and the extension must select a model reader of the allow-list.
bool checkModelName(const std::string& name);

// As checkStorageName, and the extension must be the text font's, ".ttf".
bool checkFontName(const std::string& name);

// Whether the name's extension (any case) selects a reader of the allow-list: an image, a model or one of the
// system's own tile and grid formats. Nothing is logged.
bool hasImageExtension(const std::string& name);
bool hasModelExtension(const std::string& name);
bool hasAllowedReaderExtension(const std::string& name);
bool hasFontExtension(const std::string& name);

// Whether the text holds a control character: C0, DEL or C1 (U+0080..U+009F in UTF-8, or a stray byte 0x80..0x9f).
bool hasControlCharacter(const std::string& text);

// The name with the bytes of its control characters written as \xNN, fit for a log line.
std::string printableName(const std::string& name);
