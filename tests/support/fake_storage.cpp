/*
 * Answers the world's storage requests from in-memory registrations under one mutex, so loader
 * threads may call it while a test registers more. Image, model, texture and font requests first
 * append a tag to the call log, then look up their maps. Height tiles are not logged and come from
 * a flat field built for each request. calls returns a copy of the log taken under the same lock.
 */
#include "support/fake_storage.h"

#include <osg/Group>
#include <osg/Texture2D>

#include "support/terrainfixtures.h"

osg::HeightField* FakeStorage::getQuad(int resol, int size, const Coords::GaussKr& base) {
    std::lock_guard<std::mutex> lock(mutex);
    // Only 1000 m tiles at the set resolution get a field; until setTileHeights is called the
    // resolution is 0, which only a request at resolution 0 matches.
    if (resol != tileResolution || size != 1000) return nullptr;
    return flatTileField(base.x, base.y, resol, tileHeight).release();
}

void FakeStorage::setTileHeights(int resol, float z) {
    std::lock_guard<std::mutex> lock(mutex);
    tileResolution = resol;
    tileHeight = z;
}

osg::Image* FakeStorage::getImage(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back("image:" + id);
    const auto found = images.find(id);
    // An unregistered id is still logged, then answers null.
    if (found == images.end()) return nullptr;
    osg::Image* image = new osg::Image;
    // The registered width gives an RGBA image of width x 1 pixels.
    image->allocateImage(found->second, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    return image;
}

osg::Node* FakeStorage::getModel(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back("model:" + id);
    const auto found = models.find(id);
    if (found == models.end()) return nullptr;
    osg::ref_ptr<osg::Group> model = new osg::Group;
    // Each answer is a fresh group, so no two calls share a node.
    for (int i = 0; i < found->second.emptyGroups; ++i) model->addChild(new osg::Group);
    const int side = found->second.textureSide;
    if (side > 0) {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(side, side, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        model->getOrCreateStateSet()->setTextureAttribute(0, new osg::Texture2D(image.get()));
    }
    // release drops the local reference without deleting, so the caller receives the group
    // unreferenced.
    return model.release();
}

void FakeStorage::getModelTexture(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back("texture:" + id);
}

osgText::Font* FakeStorage::getFont(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back("font:" + id);
    return nullptr;
}

// A copy, so the caller can read it while loaders keep appending.
std::vector<std::string> FakeStorage::calls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

void FakeStorage::addImage(const std::string& id, int width) {
    std::lock_guard<std::mutex> lock(mutex);
    images[id] = width;
}

void FakeStorage::addModel(const std::string& id, int emptyGroups, int textureSide) {
    std::lock_guard<std::mutex> lock(mutex);
    models[id] = {emptyGroups, textureSide};
}
