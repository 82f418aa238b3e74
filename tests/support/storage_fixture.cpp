#include "support/storage_fixture.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Texture2D>
#include <osgDB/WriteFile>

#include "omvilib/storage.h"
#include "support/tempdir.h"

namespace {

// Writes the file, creating its missing parent directories.
bool writeTreeFile(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return writeFile(path, bytes);
}

void appendInt32(std::string& bytes, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((u >> shift) & 0xff);
}

int samplesPerSide(int size, int resol) { return size * resol / 1000 + 1; }

std::string qcolBytes(int size, int resol, int xLL, int yLL) {
    std::string bytes;
    for (int32_t v : {size, resol, xLL, yLL}) appendInt32(bytes, v);
    const int n = samplesPerSide(size, resol);
    for (int k = 0; k < n * n; ++k) bytes += std::string{char(k), char(2 * k), char(3 * k), char(255)};
    return bytes;
}

osg::ref_ptr<osg::Image> rgbImage(int width, int height, unsigned char red) {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(width, height, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::memset(image->data(), 0, image->getTotalSizeInBytes());
    for (int k = 0; k < width * height; ++k) image->data()[3 * k] = red;
    return image;
}

bool writeImage(const osg::Image& image, const std::string& path) {
    return writeTreeFile(path, "") && osgDB::writeImageFile(image, path);
}

// A textured triangle whose texture is named by file, so that readers look for it beside the model.
bool writeModel(const std::string& path, const std::string& textureName) {
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back({0, 0, 0});
    vertices->push_back({1, 0, 0});
    vertices->push_back({0, 1, 0});
    geometry->setVertexArray(vertices);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    osg::ref_ptr<osg::Image> texture = rgbImage(2, 2, 200);
    texture->setFileName(textureName);
    texture->setWriteHint(osg::Image::EXTERNAL_FILE);
    geometry->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(texture));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry);
    return writeTreeFile(path, "") &&
           osgDB::writeNodeFile(*geode, path, new osgDB::Options("WriteImageHint=UseExternal"));
}

}  // namespace

constexpr Coords::GaussKr StorageFixture::corner;

std::string StorageFixture::quadBytes(int size, int resol, int xLL, int yLL, float scale) {
    std::string bytes;
    for (int32_t v : {size, resol, xLL, yLL}) appendInt32(bytes, v);
    const int n = samplesPerSide(size, resol);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const float h = scale * height(i, j);
            uint32_t u;
            std::memcpy(&u, &h, sizeof(u));
            appendInt32(bytes, static_cast<int32_t>(u));
        }
    }
    return bytes;
}

bool StorageFixture::write(const std::string& dir) {
    osg::ref_ptr<LocalStorage> layout = new LocalStorage(world, dir);
    const int x = static_cast<int>(corner.x), y = static_cast<int>(corner.y);
    const int textureSide = samplesPerSide(size, textureResol);
    return writeTreeFile(layout->getQuadPath(quadResol, size, corner), quadBytes(size, quadResol, x, y, 1)) &&
           writeImage(*rgbImage(textureSide, textureSide, 120), layout->getTexturePath(textureResol, size, corner)) &&
           writeTreeFile(layout->getCoarseHeightsPath(), quadBytes(coarseSize, coarseResol, x, y, 10)) &&
           writeTreeFile(layout->getCoarseTexturePath(), qcolBytes(coarseSize, coarseResol, x, y)) &&
           writeTreeFile(layout->getLayerPath(layer, size, corner), layerDocument) &&
           writeImage(*rgbImage(4, 4, 50), layout->getImagePath(image)) &&
           writeImage(*rgbImage(2, 2, 200), layout->getModelTexturePath(modelTexture)) &&
           writeModel(layout->getModelPath(model), modelTexture);
}
