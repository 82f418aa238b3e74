#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "omvilib/storage/storage.h"

// A storage that records what it is asked and answers images and models from its maps with new objects
// (a copy of the registered image, a new group as registered), and height tiles at one resolution flat at
// one height when set; textures and layers are absent.
class FakeStorage : public WorldStorage {
public:
    FakeStorage() : WorldStorage("fake", "/fake") {}

    char slash() const override { return '/'; }
    // Not recorded.
    osg::HeightField* getQuad(int resol, int size, const Coords::GaussKr& base) override;
    osg::Image* getTexture(int, int, const Coords::GaussKr&) override { return nullptr; }
    std::string getLayer(const std::string&, int, const Coords::GaussKr&) override { return std::string(); }
    osg::HeightField* getCoarseHeights() override { return nullptr; }
    osg::Image* getCoarseTexture() override { return nullptr; }
    osg::Image* getImage(const std::string& id) override;
    osg::Node* getModel(const std::string& id) override;
    void getModelTexture(const std::string& id) override;
    // Records "font:<id>" and answers no font.
    osgText::Font* getFont(const std::string& id) override;

    // Every call in order, as "image:<id>", "model:<id>", "texture:<id>" or "font:<id>".
    std::vector<std::string> calls() const;
    // The storage answers these with an image of that width, or a model.
    void addImage(const std::string& id, int width);
    // The model's group holds that many empty groups, and a texture of a square RGBA image of that side when it is
    // not 0.
    void addModel(const std::string& id, int emptyGroups = 0, int textureSide = 0);
    // The storage answers every 1000 m tile at this resolution with heights flat at z.
    void setTileHeights(int resol, float z);

private:
    mutable std::mutex mutex;
    std::vector<std::string> recorded;
    std::map<std::string, int> images;
    struct FakeModel {
        int emptyGroups, textureSide;
    };
    std::map<std::string, FakeModel> models;
    int tileResolution = 0;
    float tileHeight = 0;
};
