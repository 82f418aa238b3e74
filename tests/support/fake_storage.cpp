#include "support/fake_storage.h"

#include <algorithm>
#include <osg/Group>

osg::Image* FakeStorage::getImage(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back("image:" + id);
    const auto found = images.find(id);
    if (found == images.end()) return nullptr;
    osg::Image* image = new osg::Image;
    image->allocateImage(found->second, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    return image;
}

osg::Node* FakeStorage::getModel(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back("model:" + id);
    if (std::find(models.begin(), models.end(), id) == models.end()) return nullptr;
    return new osg::Group;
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

std::vector<std::string> FakeStorage::calls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

void FakeStorage::addImage(const std::string& id, int width) {
    std::lock_guard<std::mutex> lock(mutex);
    images[id] = width;
}

void FakeStorage::addModel(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    models.push_back(id);
}
