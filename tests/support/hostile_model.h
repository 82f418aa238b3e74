#pragma once

#include <string>
#include <utility>
#include <vector>

// A model of the text .osg format: a group of one geode per texture name (named after it, holding only that
// texture), then one proxy node per nested model name, which the scene library loads while it reads the model.
std::string osgTextModel(const std::vector<std::string>& textures, const std::vector<std::string>& nestedModels = {});
// The bytes of a small PNG image.
std::string pngBytes();
// A group named "surface" in the .ive format with the length of its name changed to -1 (one 4-byte field): the
// scene library's .ive reader throws std::length_error, which used to end the program.
std::string throwingIveModel();

// A model of the text .osg format that names, beside one good texture and one good nested model, files that a
// storage must never make the scene library read: a script, network files of another server, absolute names,
// a name above its folder and one inside an archive. The script, if it ever ran, would write a marker file.
struct HostileModel {
    static constexpr const char* model = "skydome2.osg";
    static constexpr const char* goodTexture = "tex.png";
    static constexpr const char* script = "evil.lua";
    static constexpr const char* nestedModel = "child.osg";

    // otherServer: "http://127.0.0.1:<port>" of a server that must see no request; outsideImage: an absolute path
    // of an image outside the model's folder; marker: the file the script would write.
    HostileModel(const std::string& otherServer, const std::string& outsideImage, const std::string& marker);

    // The files of the models folder by name: the model, the script, the good texture and the nested model.
    std::vector<std::pair<std::string, std::string>> files() const;
    // Every name the models give that must be refused, each once.
    std::vector<std::string> refusedNames() const;

    std::string otherServer, outsideImage, marker;
};
