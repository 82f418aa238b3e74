/*
 * Writes the model files used to check which references a storage lets the scene library follow.
 * These are text .osg groups that name textures through geodes and nested models through
 * immediately loaded proxy nodes, a small PNG, and an .ive group whose name length is corrupted.
 * HostileModel mixes one good texture and one good nested model with names to refuse, and
 * refusedNames lists every other name that files puts into either model.
 */
#include "support/hostile_model.h"

#include <cstring>
#include <osg/Group>
#include <osg/Image>
#include <osgDB/Registry>
#include <sstream>

namespace {

// A node of the text .osg format whose only content is a texture of that file name.
std::string texturedGeode(const std::string& file) {
    return "  Geode {\n    name \"" + file +
           "\"\n"
           "    StateSet {\n      textureUnit 0 {\n        GL_TEXTURE_2D ON\n"
           "        Texture2D {\n          file \"" +
           file + "\"\n        }\n      }\n    }\n    num_drawables 0\n  }\n";
}

// A proxy node that loads the file at once, as the scene library does while it reads the model.
std::string proxyNode(const std::string& file) {
    return "  ProxyNode {\n    ExtRefMode LOAD_IMMEDIATELY\n    FileNameList 1 {\n      \"" + file +
           "\"\n    }\n    num_children 0\n  }\n";
}

}  // namespace

std::string osgTextModel(const std::vector<std::string>& textures, const std::vector<std::string>& nestedModels) {
    // num_children counts both kinds of node appended below: texture geodes first, then proxy
    // nodes.
    std::string text = "Group {\n  num_children " + std::to_string(textures.size() + nestedModels.size()) + "\n";
    for (const std::string& texture : textures) text += texturedGeode(texture);
    for (const std::string& nested : nestedModels) text += proxyNode(nested);
    return text + "}\n";
}

std::string pngBytes() {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(2, 2, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::memset(image->data(), 200, image->getTotalSizeInBytes());
    std::ostringstream out;
    osgDB::ReaderWriter* png = osgDB::Registry::instance()->getReaderWriterForExtension("png");
    // An empty string when no PNG writer is registered.
    if (png) png->writeImage(*image, out);
    return out.str();
}

std::string throwingIveModel() {
    static const std::string name = "surface";
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName(name);
    std::ostringstream out;
    osgDB::ReaderWriter* ive = osgDB::Registry::instance()->getReaderWriterForExtension("ive");
    if (ive) ive->writeNode(*group, out);
    std::string bytes = out.str();
    // The name follows its length, a 4-byte integer.
    static constexpr size_t lengthBytes = 4;
    const size_t at = bytes.find(name);
    // If no .ive writer wrote the group, or the name is not found far enough in to have a length
    // before it, the bytes are returned unpatched.
    if (at == std::string::npos || at < lengthBytes) return bytes;
    // Four 0xff bytes set every bit of the length field.
    bytes.replace(at - lengthBytes, lengthBytes, lengthBytes, '\xff');
    return bytes;
}

HostileModel::HostileModel(const std::string& otherServer, const std::string& outsideImage, const std::string& marker)
    : otherServer(otherServer), outsideImage(outsideImage), marker(marker) {}

std::vector<std::pair<std::string, std::string>> HostileModel::files() const {
    const std::string top = osgTextModel({goodTexture, script, outsideImage, "../tex.png", "pack.osga/tex.png"},
                                         {otherServer + "/remote.osgt", nestedModel});
    // The good nested model itself names only refused files, an absolute script name and an image
    // on the other server, so references reached only through it must be refused as well.
    const std::string nested = osgTextModel({"//evil.lua", otherServer + "/evil.png"});
    // The script writes "ran" into the marker file, so the marker's existence shows that the
    // script was run.
    return {{model, top},
            {script, "local f = io.open(\"" + marker + "\", \"w\")\nf:write(\"ran\")\nf:close()\n"},
            {goodTexture, pngBytes()},
            {nestedModel, nested}};
}

// Every name in the two models from files except the good texture and the nested model, each once.
std::vector<std::string> HostileModel::refusedNames() const {
    return {script,
            outsideImage,
            "../tex.png",
            "pack.osga/tex.png",
            otherServer + "/remote.osgt",
            "//evil.lua",
            otherServer + "/evil.png"};
}
