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

// The name with control characters written as \xNN, fit for a log line.
std::string printableName(const std::string& name);
