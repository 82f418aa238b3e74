#pragma once

#include <map>
#include <mutex>
#include <osg/ref_ptr>
#include <string>

#include "omvilib/storage/storage.h"

// A storage in front of another that keeps every terrain and texture tile it gave, so that a test that loads the
// same tiles again and again reads and decodes each once. Everything else comes from the other storage.
class MemoStorage : public WorldStorage {
public:
    explicit MemoStorage(WorldStorage* source);

    char slash() const override { return source->slash(); }
    osg::HeightField* getQuad(int resol, int size, const Coords::GaussKr& base) override;
    osg::Image* getTexture(int resol, int size, const Coords::GaussKr& base) override;
    std::string getLayer(const std::string& layer, int size, const Coords::GaussKr& base) override {
        return source->getLayer(layer, size, base);
    }
    osg::HeightField* getCoarseHeights() override { return source->getCoarseHeights(); }
    osg::Image* getCoarseTexture() override { return source->getCoarseTexture(); }
    osg::Image* getImage(const std::string& id) override { return source->getImage(id); }
    osg::Node* getModel(const std::string& id) override { return source->getModel(id); }
    void getModelTexture(const std::string& id) override { source->getModelTexture(id); }
    osgText::Font* getFont(const std::string& id) override { return source->getFont(id); }

private:
    osg::ref_ptr<WorldStorage> source;
    std::mutex mutex;
    std::map<std::string, osg::ref_ptr<osg::HeightField>> quads;
    std::map<std::string, osg::ref_ptr<osg::Image>> textures;
};
