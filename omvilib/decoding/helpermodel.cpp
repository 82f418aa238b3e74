/*
 * Rebuilds a model the helper sent in the scene library's binary format, supplying its textures
 * only from the images sent beside it. readHelperModel installs ServeImages as the read-file
 * callback, so names made by modelImageName resolve to those images and every other file lookup is
 * refused. The model must then pass modelRefusal and foreignImageRefusal, which catches any
 * texture image the reader built itself.
 */
#include "omvilib/decoding/helpermodel.h"

#include <algorithm>
#include <osgDB/Registry>
#include <sstream>

#include "omvilib/decoding/decodeprotocol.h"
#include "omvilib/decoding/guardedread.h"
#include "omvilib/decoding/modelcheck.h"

namespace {

// Serves the helper's images by their names; every other file the model names is refused.
class ServeImages : public osgDB::ReadFileCallback {
public:
    explicit ServeImages(const std::vector<osg::ref_ptr<osg::Image>>& images) : images(images) {}

    osgDB::ReaderWriter::ReadResult readImage(const std::string& name, const osgDB::Options*) override {
        // The name "decoded-image-2" returns images[2]; a name matching no index is refused.
        for (size_t i = 0; i < images.size(); ++i) {
            if (name == modelImageName(i)) return osgDB::ReaderWriter::ReadResult(images[i].get());
        }
        return refusal();
    }
    osgDB::ReaderWriter::ReadResult readNode(const std::string&, const osgDB::Options*) override { return refusal(); }
    osgDB::ReaderWriter::ReadResult readObject(const std::string&, const osgDB::Options*) override { return refusal(); }
    osgDB::ReaderWriter::ReadResult readHeightField(const std::string&, const osgDB::Options*) override {
        return refusal();
    }
    osgDB::ReaderWriter::ReadResult readShader(const std::string&, const osgDB::Options*) override { return refusal(); }

private:
    static osgDB::ReaderWriter::ReadResult refusal() {
        // FILE_NOT_HANDLED tells the registry this callback supplies nothing for the name.
        return osgDB::ReaderWriter::ReadResult(osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    }
    // A copy: the options that hold this callback may outlive the read.
    const std::vector<osg::ref_ptr<osg::Image>> images;
};

// Why a texture's image is not one of the helper's (its pixels laid out by the model reader instead), or empty.
std::string foreignImageRefusal(osg::Node& model, const std::vector<osg::ref_ptr<osg::Image>>& images) {
    for (osg::Image* image : textureImages(model)) {
        // Compares pointers: an image counts only when it is one of the very objects that were
        // sent.
        if (std::find(images.begin(), images.end(), image) == images.end())
            return "an image is not one of the pixels it sent";
    }
    return std::string();
}

}  // namespace

osg::ref_ptr<osg::Node> readHelperModel(const std::string& path, const std::string& bytes,
                                        const std::vector<osg::ref_ptr<osg::Image>>& images, std::string& error) {
    osgDB::ReaderWriter* reader = osgDB::Registry::instance()->getReaderWriterForExtension(helperModelFormat);
    if (!reader) return error = "the model reader is missing", nullptr;
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setReadFileCallback(new ServeImages(images));
    std::istringstream in(bytes);
    osg::ref_ptr<osg::Node> model =
        readGuarded(path, [&]() -> osg::ref_ptr<osg::Node> { return reader->readNode(in, options.get()).getNode(); });
    if (!model) return error = "its decoded model cannot be read", nullptr;
    // `error` ends up empty only when both checks pass; otherwise the model is dropped and the
    // reason is kept.
    error = modelRefusal(*model);
    if (error.empty()) error = foreignImageRefusal(*model, images);
    return error.empty() ? model : nullptr;
}
