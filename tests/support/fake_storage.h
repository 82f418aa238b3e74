#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "omvilib/storage.h"

// A storage that records what it is asked and answers images and models from its maps with new objects
// (a copy of the registered image, a new group of the registered name); tiles and layers are absent.
class FakeStorage : public WorldStorage {
public:
    FakeStorage() : WorldStorage("fake", "/fake") {}

    char slash() const override { return '/'; }
    osg::HeightField* getQuad(int, int, const Coords::GaussKr&) override { return nullptr; }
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
    void addModel(const std::string& id);

private:
    mutable std::mutex mutex;
    std::vector<std::string> recorded;
    std::map<std::string, int> images;
    std::vector<std::string> models;
};
