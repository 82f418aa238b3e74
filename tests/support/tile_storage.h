/*
 * Stands in for a world storage in memory. Tests set the quad and texture functions to serve tiles
 * and read the call counters afterwards. Every other item reports as absent.
 */
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "omvilib/storage/storage.h"

// A storage in memory: tiles come from the given functions (null when unset), layer documents are never
// there, and every call is counted.
class TileStorage : public WorldStorage {
public:
    using TileFn = std::function<osg::Object*(int resol, int size, const Coords::GaussKr& base)>;

    // The world name and root are fixed; none of the overrides below reads a file under that root.
    TileStorage() : WorldStorage("tile-world", "/nonexistent") {}

    char slash() const override { return '/'; }
    osg::HeightField* getQuad(int resol, int size, const Coords::GaussKr& base) override {
        ++quadCalls;
        // The returned object is cast without a check, so quad must return a height field and
        // texture must return an image.
        return quad ? static_cast<osg::HeightField*>(quad(resol, size, base)) : nullptr;
    }
    osg::Image* getTexture(int resol, int size, const Coords::GaussKr& base) override {
        ++textureCalls;
        return texture ? static_cast<osg::Image*>(texture(resol, size, base)) : nullptr;
    }
    std::string getLayer(const std::string& layer, int, const Coords::GaussKr&) override {
        // Records each requested layer name in order, duplicates included.
        layerCalls.push_back(layer);
        return std::string();
    }
    osg::HeightField* getCoarseHeights() override { return nullptr; }
    osg::Image* getCoarseTexture() override { return nullptr; }
    osg::Image* getImage(const std::string&) override { return nullptr; }
    osg::Node* getModel(const std::string&) override { return nullptr; }
    void getModelTexture(const std::string&) override {}
    osgText::Font* getFont(const std::string&) override { return nullptr; }

    TileFn quad, texture;
    std::atomic<int> quadCalls{0}, textureCalls{0};
    std::vector<std::string> layerCalls;
};
