/*
 * Writes a small world storage holding each kind of file and checks that a storage reads it back.
 * write builds paths through a LocalStorage of the fixture's world rooted at dir and writes a quad
 * heightfield, its texture, coarse heights and colours, a layer document, an image, and a model
 * with its texture file beside it. expectReadable then asks a WorldStorage for each item and
 * compares sizes and samples against the fixture's own functions and constants, so a test can
 * write with one storage and read through another.
 */
#include "support/storage_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Texture2D>
#include <osgDB/WriteFile>

#include "omvilib/storage/storage.h"
#include "support/tempdir.h"
#include "support/tile_files.h"

namespace {

// Writes the file, creating its missing parent directories.
bool writeTreeFile(const std::string& path, const std::string& bytes) {
    // Errors making directories are not checked; the result is whatever writeFile returns.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return writeFile(path, bytes);
}

// Samples include both edges; size 1000 at resolution 3 gives 1000 * 3 / 1000 + 1 = 4, with
// integer division.
int samplesPerSide(int size, int resol) { return size * resol / 1000 + 1; }

osg::ref_ptr<osg::Image> rgbImage(int width, int height, unsigned char red) {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(width, height, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // Only the red byte of each three-byte pixel is set below; green and blue stay zero from this
    // memset.
    std::memset(image->data(), 0, image->getTotalSizeInBytes());
    for (int k = 0; k < width * height; ++k) image->data()[3 * k] = red;
    return image;
}

bool writeImage(const osg::Image& image, const std::string& path) {
    // The empty write first makes the parent directories, then the image writer replaces the file.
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
    // With this hint and the UseExternal option the texture is kept out of the model file, which
    // names textureName only.
    texture->setWriteHint(osg::Image::EXTERNAL_FILE);
    geometry->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(texture));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry);
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options("WriteImageHint=UseExternal");
    return writeTreeFile(path, "") && osgDB::writeNodeFile(*geode, path, options.get());
}

}  // namespace

// Namespace-scope definition of the constexpr member, required before C++17 when corner is
// odr-used, such as bound to a reference.
constexpr Coords::GaussKr StorageFixture::corner;

bool StorageFixture::write(const std::string& dir) {
    osg::ref_ptr<LocalStorage> layout = new LocalStorage(world, dir);
    // The corner is truncated to whole numbers for the generated tile contents.
    const int x = static_cast<int>(corner.x), y = static_cast<int>(corner.y);
    const int textureSide = samplesPerSide(size, textureResol);
    // The && chain stops at the first failed write, so false does not tell which file failed.
    return writeTreeFile(layout->getQuadPath(quadResol, size, corner), quadFileBytes(size, quadResol, x, y, height)) &&
           writeImage(*rgbImage(textureSide, textureSide, 120), layout->getTexturePath(textureResol, size, corner)) &&
           writeTreeFile(layout->getCoarseHeightsPath(), quadFileBytes(coarseSize, coarseResol, x, y, coarseHeight)) &&
           writeTreeFile(layout->getCoarseTexturePath(), qcolFileBytes(coarseSize, coarseResol, x, y, coarseColour)) &&
           writeTreeFile(layout->getLayerPath(layer, size, corner), layerDocument) &&
           writeImage(*rgbImage(4, 4, 50), layout->getImagePath(image)) &&
           writeImage(*rgbImage(2, 2, 200), layout->getModelTexturePath(modelTexture)) &&
           writeModel(layout->getModelPath(model), modelTexture);
}

void StorageFixture::expectReadable(WorldStorage& storage) {
    osg::ref_ptr<osg::HeightField> quad = storage.getQuad(quadResol, size, corner);
    // ASSERT_ returns from this function when an item is missing, since later checks dereference
    // it; EXPECT_ lets the remaining checks run.
    ASSERT_TRUE(quad.valid());
    EXPECT_EQ(quad->getNumColumns(), 4u);
    // The read quad must match the fixture's height function at column 2, row 1, as quadFileBytes
    // wrote it.
    EXPECT_FLOAT_EQ(quad->getHeight(2, 1), height(2, 1));
    osg::ref_ptr<osg::Image> texture = storage.getTexture(textureResol, size, corner);
    ASSERT_TRUE(texture.valid());
    // The texture's width must equal the sample count that write used for its side.
    EXPECT_EQ(texture->s(), samplesPerSide(size, textureResol));
    osg::ref_ptr<osg::HeightField> coarse = storage.getCoarseHeights();
    ASSERT_TRUE(coarse.valid());
    EXPECT_FLOAT_EQ(coarse->getHeight(4, 3), coarseHeight(4, 3));
    osg::ref_ptr<osg::Image> coarseTexture = storage.getCoarseTexture();
    ASSERT_TRUE(coarseTexture.valid());
    // The coarse texture's height must equal the coarse sample count per side.
    EXPECT_EQ(coarseTexture->t(), samplesPerSide(coarseSize, coarseResol));
    // getLayer's answer is read as a file path, whose bytes must equal the written document.
    EXPECT_EQ(readFile(storage.getLayer(layer, size, corner)), layerDocument);
    osg::ref_ptr<osg::Image> img = storage.getImage(image);
    ASSERT_TRUE(img.valid());
    EXPECT_EQ(img->s(), 4);
    // The model texture is requested before the model and its result ignored; whether the model
    // finds it is checked through the model's texture below.
    storage.getModelTexture(modelTexture);
    osg::ref_ptr<osg::Node> node = storage.getModel(model);
    ASSERT_TRUE(node.valid());
    // Expects the node to be a geode whose first drawable carries a texture on unit 0, as
    // writeModel built it.
    const osg::Texture* tex = dynamic_cast<const osg::Texture*>(
        node->asGeode()->getDrawable(0)->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_NE(tex, nullptr);
    // A null image means the texture file was not resolved when the model was read.
    ASSERT_NE(tex->getImage(0), nullptr) << "the model's texture was not found beside it";
    EXPECT_EQ(tex->getImage(0)->s(), 2);
}
