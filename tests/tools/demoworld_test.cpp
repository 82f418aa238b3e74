/*
 * Checks the demo worlds of the test support by opening each as a local storage and reading back
 * its tiles, coarse model, images, models, font and layer documents through the storage interface.
 * Tiles are squares of tileSize counted from the world's x0, y0 corner. The resolutions checked
 * are gathered from the default detail level tables, so every level in those tables is covered.
 * The parameterised tests run on both the demo and the tiny world. The three plain tests read
 * fixed tiles of the demo world and compare detail levels, textures and heights with one another.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Shape>
#include <osg/StateSet>
#include <osg/Texture>
#include <osgText/Font>
#include <set>
#include <string>
#include <vector>

#include "omvilib/base/omviconfig.h"
#include "omvilib/base/xputils.h"
#include "omvilib/formats/readerwritersupport.h"
#include "omvilib/storage/storage.h"
#include "omvilib/world/detaillevel.h"
#include "support/demo_worlds.h"
#include "support/process.h"

namespace {

// Side of every tile in world units, passed to every tile request; a height resolution r gives
// tileSize * r / 1000 + 1 samples per side, 81 for r = 80.
constexpr int tileSize = 1000;

// Walks every level of every default detail level set. The set table ends at an entry whose levels
// is null, and each level list ends at a level whose maxDistance is 0, so neither end marker is
// read as a level. The std::set keeps each resolution once, so a value shared by several levels is
// checked only once.
std::set<int> usedResolutions(int DetailLevel::*field) {
    std::set<int> found;
    for (const DetailLevelSet* set = defaultDetailLevelSets; set->levels; ++set)
        for (const DetailLevel* level = set->levels; level->maxDistance != 0; ++level) found.insert(level->*field);
    return found;
}

// Registers the tile reader-writers on every call, before the world's folder is opened as a local
// storage under the demo world's name.
osg::ref_ptr<WorldStorage> openStorage(const DemoWorld& world) {
    registerTileReaderWriters();
    return new LocalStorage(demoWorldName, world.path);
}

// Height tile at resolution resol whose origin is (x, y); the tests check that origin.
osg::ref_ptr<osg::HeightField> heights(WorldStorage& storage, int resol, int x, int y) {
    return storage.getQuad(resol, tileSize, Coords::GaussKr(x, y));
}

class DemoWorlds : public ::testing::TestWithParam<DemoWorld> {};

TEST_P(DemoWorlds, EveryTileHasTheHeightsOfEveryDetailLevel) {
    const DemoWorld world = GetParam();
    osg::ref_ptr<WorldStorage> storage = openStorage(world);
    // Each distinct height resolution is checked on every tile of the world's tiles-by-tiles grid.
    for (int resol : usedResolutions(&DetailLevel::hfResolution)) {
        for (int u = 0; u < world.tiles; ++u) {
            for (int v = 0; v < world.tiles; ++v) {
                // Tile (u, v) starts u and v tile sides from the world's corner, so u = 2 gives x0
                // + 2000.
                const int x = world.x0 + u * tileSize, y = world.y0 + v * tileSize;
                osg::ref_ptr<osg::HeightField> hf = heights(*storage, resol, x, y);
                ASSERT_TRUE(hf) << resol << " " << x << " " << y;
                // Both edges are sampled, so resolution 10 gives 1000 * 10 / 1000 + 1 = 11 columns
                // and rows.
                const unsigned n = tileSize * resol / 1000 + 1;
                ASSERT_EQ(hf->getNumColumns(), n);
                ASSERT_EQ(hf->getNumRows(), n);
                EXPECT_EQ(hf->getOrigin(), osg::Vec3(x, y, 0));
                int nans = 0;
                // std::isnan adds 1 for each missing height, so a single hole fails the tile.
                for (float h : *hf->getFloatArray()) nans += std::isnan(h);
                EXPECT_EQ(nans, 0) << resol << " " << x << " " << y;
            }
        }
    }
}

TEST_P(DemoWorlds, EveryTileHasTheTexturesOfEveryDetailLevel) {
    const DemoWorld world = GetParam();
    osg::ref_ptr<WorldStorage> storage = openStorage(world);
    for (int resol : usedResolutions(&DetailLevel::txtResolution)) {
        for (int u = 0; u < world.tiles; ++u) {
            for (int v = 0; v < world.tiles; ++v) {
                const int x = world.x0 + u * tileSize, y = world.y0 + v * tileSize;
                osg::ref_ptr<osg::Image> image = storage->getTexture(resol, tileSize, Coords::GaussKr(x, y));
                ASSERT_TRUE(image) << resol << " " << x << " " << y;
                // Textures are square, with a side in texels equal to the resolution: 256 gives
                // 256 by 256.
                EXPECT_EQ(image->s(), resol);
                EXPECT_EQ(image->t(), resol);
            }
        }
    }
}

// One shell runs quadstat over every ".quad" file of the storage, naming each that fails.
TEST_P(DemoWorlds, EveryTileFilePassesQuadstat) {
    // Inside the script, $0 and $1 are the first two arguments after it, the worlds folder and the
    // built quadstat. Output from quadstat is thrown away, so only its exit status decides. The
    // last line the script prints counts every file found.
    const ProcessResult r = runProcess({"/bin/sh", "-c",
                                        "n=0; for f in $(find \"$0\" -name '*.quad'); do n=$((n+1)); "
                                        "\"$1\" \"$f\" >/dev/null 2>&1 || echo \"failed: $f\"; done; echo \"$n files\"",
                                        GetParam().path + "/worlds", builtProgram("quadstat")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Every tile of four resolutions, quadmaker's last column and row at the closing edge, and the coarse model.
    const int tilesPerSide = GetParam().tiles + 1;
    // The tiny world has 2 tiles a side, so 3 files a side: 4 * 3 * 3 + 1 = 37 files.
    EXPECT_EQ(r.out, std::to_string(4 * tilesPerSide * tilesPerSide + 1) + " files\n");
}

TEST_P(DemoWorlds, CoarseModelAndTextureCoverTheWorld) {
    const DemoWorld world = GetParam();
    osg::ref_ptr<WorldStorage> storage = openStorage(world);
    osg::ref_ptr<osg::HeightField> coarse = storage->getCoarseHeights();
    ASSERT_TRUE(coarse);
    // Ten coarse samples per tile plus the closing edge, so a 2-tile world gives 21 columns.
    const unsigned n = world.tiles * 10 + 1;
    ASSERT_EQ(coarse->getNumColumns(), n);
    EXPECT_EQ(coarse->getOrigin(), osg::Vec3(world.x0, world.y0, 0));
    // Samples are 100 apart, the tile side over the ten samples each tile adds.
    EXPECT_FLOAT_EQ(coarse->getXInterval(), 100.0f);
    // The coarse model is the grid of the coarsest tiles.
    osg::ref_ptr<osg::HeightField> tile = heights(*storage, 10, world.x0 + tileSize, world.y0);
    ASSERT_TRUE(tile);
    for (unsigned i = 0; i <= 10; ++i)
        for (unsigned j = 0; j <= 10; ++j) EXPECT_EQ(coarse->getHeight(10 + i, j), tile->getHeight(i, j));

    osg::ref_ptr<osg::Image> texture = storage->getCoarseTexture();
    ASSERT_TRUE(texture);
    ASSERT_EQ(texture->s(), static_cast<int>(n));
    ASSERT_EQ(texture->t(), static_cast<int>(n));
    // Each texel takes four bytes and byte 3 is alpha. Every texel must be opaque, so the coarse
    // texture leaves no gap over the world.
    for (unsigned k = 0; k < n * n; ++k) ASSERT_EQ(texture->data()[4 * k + 3], 255) << k;
}

TEST_P(DemoWorlds, ImagesModelsAndFontOfTheStorage) {
    const DemoWorld world = GetParam();
    osg::ref_ptr<WorldStorage> storage = openStorage(world);
    for (const char* name :
         {"smoke.rgb", "roof1.jpg", "roof2.jpg", "brick1.jpg", "brick2.jpg", "wall1.jpg", "wall2.jpg"}) {
        osg::ref_ptr<osg::Image> image = storage->getImage(name);
        ASSERT_TRUE(image) << name;
        // A width above one shows that each image was found and decoded.
        EXPECT_GT(image->s(), 1) << name;
    }
    // Smoke puffs are translucent at their rim and dense in the middle.
    osg::ref_ptr<osg::Image> smoke = storage->getImage("smoke.rgb");
    ASSERT_EQ(smoke->getPixelFormat(), static_cast<GLenum>(GL_RGBA));
    // Corner texel (0, 0) must be fully transparent, and the centre texel's alpha must be above
    // 128.
    EXPECT_EQ(smoke->data(0, 0)[3], 0);
    EXPECT_GT(smoke->data(smoke->s() / 2, smoke->t() / 2)[3], 128);

    for (const char* name : {"church.osg", "info.osg"}) {
        osg::ref_ptr<osg::Node> model = storage->getModel(name);
        EXPECT_TRUE(model) << name;
    }
    // The church's texture lies beside it and is found when the model is read.
    osg::ref_ptr<osg::Node> church = storage->getModel("church.osg");
    // The church's texture is looked up on texture unit 0 of the model's top state set.
    ASSERT_TRUE(church && church->getStateSet());
    const osg::Texture* texture =
        dynamic_cast<const osg::Texture*>(church->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_TRUE(texture && texture->getImage(0));
    EXPECT_GT(texture->getImage(0)->s(), 1);
    // The font is read from the world's fonts folder directly rather than through the storage.
    osgText::Font* font = osgText::readFontFile(world.path + "/fonts/times.ttf");
    EXPECT_TRUE(font);
    // holdFont takes a reference to the font, so the font is released when the test ends.
    osg::ref_ptr<osgText::Font> holdFont = font;
}

// The sky dome is a group whose first child is a geode whose first drawable is a geometry of Vec3 vertices,
// z up, with one vertex straight above the origin and a lowest ring at or below the horizon.
TEST_P(DemoWorlds, SkyDomeHasTheStructureTheSkyNeeds) {
    osg::ref_ptr<WorldStorage> storage = openStorage(GetParam());
    osg::ref_ptr<osg::Node> model = storage->getModel("skydome2.osg");
    ASSERT_TRUE(model);
    // Each step down the node hierarchy asserts, so a dome of another shape stops the test before
    // a null is used.
    osg::Group* group = model->asGroup();
    ASSERT_TRUE(group);
    ASSERT_GT(group->getNumChildren(), 0u);
    osg::Geode* geode = group->getChild(0)->asGeode();
    ASSERT_TRUE(geode);
    ASSERT_GT(geode->getNumDrawables(), 0u);
    osg::Geometry* geometry = geode->getDrawable(0)->asGeometry();
    ASSERT_TRUE(geometry);
    auto* vertices = dynamic_cast<osg::Vec3Array*>(geometry->getVertexArray());
    ASSERT_TRUE(vertices);
    float minZ = 0, maxZ = 0;
    bool top = false;
    for (const osg::Vec3& v : *vertices) {
        minZ = std::min(minZ, v.z());
        maxZ = std::max(maxZ, v.z());
        // The top vertex must lie on the z axis, strictly above the origin.
        top = top || (v.x() == 0 && v.y() == 0 && v.z() > 0);
    }
    EXPECT_TRUE(top);
    EXPECT_LE(minZ, 0);
    // The dome must rise more than 10 units above the origin.
    EXPECT_GT(maxZ, 10);
}

// Root element of a ZDL document and the names of its objects, or "" when it does not parse.
std::string documentObjects(const std::string& path, std::multiset<std::string>& objects,
                            std::map<std::string, int>* pointsPerObject = nullptr) {
    // XML_PARSE_NONET keeps libxml from fetching anything over the network while parsing.
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    if (!doc) return "";
    xmlNodePtr root = xmlDocGetRootElement(doc);
    const std::string rootName = root ? reinterpret_cast<const char*>(root->name) : "";
    // Only element children of the root count as objects; text and comment nodes are skipped.
    for (xmlNodePtr n = root ? root->children : nullptr; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        const std::string name = reinterpret_cast<const char*>(n->name);
        objects.insert(name);
        if (!pointsPerObject) continue;
        int points = 0;
        for (xmlNodePtr c = n->children; c; c = c->next)
            points += c->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(c->name)) == "point";
        (*pointsPerObject)[name + "-" + std::to_string(points)]++;
    }
    // The node names live in the document, so it is freed only after they were copied into
    // strings. A failed parse returned above with nothing to free.
    xmlFreeDoc(doc);
    return rootName;
}

TEST_P(DemoWorlds, EveryAvailableLayerHasDocumentsNearTheStart) {
    const DemoWorld world = GetParam();
    osg::ref_ptr<WorldStorage> storage = openStorage(world);
    // Each layer the configuration offers must map to the one element name that its documents may
    // hold.
    const std::map<std::string, std::string> objectOf = {
        {"buildings", "object"},
        {"places", "namedlocation"},
        {"weather", "weather"},
        {"restaurants", "infolocation"},
        {"models", "model"},
        {"surface-flood-mali-graben-1d-200-10", "surface"},
        {"vectors-flood-mali-graben-2d", "vectors"},
    };
    std::map<std::string, int> buildingPoints;
    // Layers come from the configuration singleton, so a layer added there without an entry in
    // objectOf fails the count check.
    for (const std::string& layer : OmviConfig::getInstance()->getAvailableLayers()) {
        ASSERT_EQ(objectOf.count(layer), 1u) << layer;
        int documents = 0;
        for (int u = 0; u < world.tiles; ++u) {
            for (int v = 0; v < world.tiles; ++v) {
                const std::string path = storage->getLayer(
                    layer, tileSize, Coords::GaussKr(world.x0 + u * tileSize, world.y0 + v * tileSize));
                // A tile without a document for this layer is skipped; only the layer's total must
                // be above zero.
                if (!xpIsFile(path)) continue;
                ++documents;
                std::multiset<std::string> objects;
                EXPECT_EQ(documentObjects(path, objects, layer == "buildings" ? &buildingPoints : nullptr), "objects")
                    << path;
                EXPECT_GT(objects.count(objectOf.at(layer)), 0u) << path;
                // A size equal to the count of the layer's name means every object of the document
                // has that name.
                EXPECT_EQ(objects.size(), objects.count(objectOf.at(layer))) << path;
            }
        }
        EXPECT_GT(documents, 0) << layer;
    }
    // Gabled (five points) and open (four points) buildings.
    EXPECT_GT(buildingPoints["object-5"], 0);
    EXPECT_GT(buildingPoints["object-4"], 0);
}

// Each world is named by its tile count, so the test names stay readable: the world with 2 tiles a
// side becomes Tiny and any other becomes Demo.
INSTANTIATE_TEST_SUITE_P(Generated, DemoWorlds, ::testing::Values(demoWorld(), tinyWorld()),
                         [](const ::testing::TestParamInfo<DemoWorld>& info) {
                             return info.param.tiles == 2 ? std::string("Tiny") : std::string("Demo");
                         });

// Hills and valleys: hundreds of metres between the lowest and highest point, but smooth from sample to sample.
TEST(DemoWorld, TerrainHasHillsAndValleysNotNoise) {
    const DemoWorld world = demoWorld();
    osg::ref_ptr<WorldStorage> storage = openStorage(world);
    osg::ref_ptr<osg::HeightField> coarse = storage->getCoarseHeights();
    ASSERT_TRUE(coarse);
    // Starting bounds lie outside any real height, so the first sample sets both low and high.
    float low = 1e9f, high = -1e9f;
    for (float h : *coarse->getFloatArray()) low = std::min(low, h), high = std::max(high, h);
    EXPECT_GT(high - low, 400.0f);
    // At resolution 80 the tile has 81 samples a side, 1000 / 80 = 12.5 apart.
    osg::ref_ptr<osg::HeightField> tile = heights(*storage, 80, 519000, 80000);
    ASSERT_TRUE(tile);
    float steepest = 0;
    // Only differences between neighbouring columns are measured, and steepest keeps the largest
    // of them.
    for (unsigned i = 1; i < tile->getNumColumns(); ++i)
        for (unsigned j = 0; j < tile->getNumRows(); ++j)
            steepest = std::max(steepest, std::fabs(tile->getHeight(i, j) - tile->getHeight(i - 1, j)));
    EXPECT_LT(steepest, 12.5f);  // at most 45 degrees between samples 12.5 m apart
    // A step above 0.5 shows the tile is not flat.
    EXPECT_GT(steepest, 0.5f);
}

// Every detail level shows the same ground: shared nodes hold the same heights, neighbours share their edges.
TEST(DemoWorld, DetailLevelsAgree) {
    osg::ref_ptr<WorldStorage> storage = openStorage(demoWorld());
    // Fine tiles have 80 steps per tile and coarse tiles 10, so fine sample (8i, 8j) lies at the
    // same place as coarse sample (i, j).
    osg::ref_ptr<osg::HeightField> fine = heights(*storage, 80, 519000, 80000);
    osg::ref_ptr<osg::HeightField> coarse = heights(*storage, 10, 519000, 80000);
    osg::ref_ptr<osg::HeightField> east = heights(*storage, 80, 520000, 80000);
    ASSERT_TRUE(fine && coarse && east);
    for (unsigned i = 0; i <= 10; ++i)
        for (unsigned j = 0; j <= 10; ++j) EXPECT_EQ(fine->getHeight(8 * i, 8 * j), coarse->getHeight(i, j));
    // The fine tile's last column, 80, lies on the same line as the first column of its east
    // neighbour.
    for (unsigned j = 0; j <= 80; ++j) EXPECT_EQ(fine->getHeight(80, j), east->getHeight(0, j));

    // Textures of one tile differ in detail but not in their overall colour.
    osg::ref_ptr<osg::Image> sharp = storage->getTexture(1024, tileSize, Coords::GaussKr(519000, 80000));
    osg::ref_ptr<osg::Image> blurred = storage->getTexture(32, tileSize, Coords::GaussKr(519000, 80000));
    ASSERT_TRUE(sharp && blurred);
    // Averages byte 1 of each texel, the green channel of an RGB or RGBA image.
    auto meanGreen = [](const osg::Image& image) {
        double sum = 0;
        for (int t = 0; t < image.t(); ++t)
            for (int s = 0; s < image.s(); ++s) sum += image.data(s, t)[1];
        return sum / (image.s() * image.t());
    };
    // The averages may differ by up to 12 of 255 per texel.
    EXPECT_NEAR(meanGreen(*sharp), meanGreen(*blurred), 12.0);
}

// Correlation of the texture's brightness with the sunlight (from the north-west, 45 degrees high) that the
// height tile's slopes receive: positive when texture and heights show the same hills the same way round.
double shadingCorrelation(const osg::Image& texture, const osg::HeightField& hf, bool flipped) {
    const int w = texture.s();
    // The inner w - 2 texels span the tile, and texel s is taken (s - 0.5) * step from the tile's
    // corner; w = 256 gives step 1000 / 254, about 3.94.
    const double step = double(tileSize) / (w - 2), spacing = hf.getXInterval();
    const int last = static_cast<int>(hf.getNumColumns()) - 1;
    double sl = 0, sb = 0, sll = 0, sbb = 0, slb = 0;
    int n = 0;
    for (int t = 1; t < w - 1; ++t) {
        for (int s = 1; s < w - 1; ++s) {
            // The index is rounded and clamped to 1..last - 1 so both neighbours of the central
            // differences exist. With step 3.94 and spacing 12.5, texel 100 maps to round(99.5 *
            // 3.94 / 12.5) = 31.
            const int i = std::clamp(static_cast<int>(std::lround((s - 0.5) * step / spacing)), 1, last - 1);
            const int j = std::clamp(static_cast<int>(std::lround((t - 0.5) * step / spacing)), 1, last - 1);
            // Central differences give the slope per unit of distance along columns (gx) and rows
            // (gy).
            const double gx = (hf.getHeight(i + 1, j) - hf.getHeight(i - 1, j)) / (2 * spacing);
            const double gy = (hf.getHeight(i, j + 1) - hf.getHeight(i, j - 1)) / (2 * spacing);
            // Dot product of the unit normal (-gx, -gy, 1) / norm with the sun direction (-0.5,
            // 0.5, 0.7071), which is 45 degrees high. Flat ground gets 0.7071.
            const double light = (0.5 * gx - 0.5 * gy + 0.7071) / std::sqrt(gx * gx + gy * gy + 1);
            // With flipped set, row w - 1 - t is read in place of t, which turns the texture
            // upside down along its rows.
            const unsigned char* texel = texture.data(s, flipped ? w - 1 - t : t);
            // Brightness is the sum of the first three channels, 0 to 765.
            const double brightness = texel[0] + texel[1] + texel[2];
            sl += light, sb += brightness, sll += light * light, sbb += brightness * brightness;
            slb += light * brightness;
            ++n;
        }
    }
    // Pearson correlation from running sums: the covariance of light and brightness divided by the
    // product of their standard deviations.
    const double cov = slb / n - sl / n * sb / n;
    return cov / std::sqrt((sll / n - sl / n * sl / n) * (sbb / n - sb / n * sb / n));
}

TEST(DemoWorld, TexturesAreLitLikeTheirHeights) {
    const DemoWorld world = demoWorld();
    osg::ref_ptr<WorldStorage> storage = openStorage(world);
    // Every third tile in each direction, 0, 3, 6 and so on, keeps the test short.
    for (int u = 0; u < world.tiles; u += 3) {
        for (int v = 0; v < world.tiles; v += 3) {
            const Coords::GaussKr corner(world.x0 + u * tileSize, world.y0 + v * tileSize);
            osg::ref_ptr<osg::Image> texture = storage->getTexture(256, tileSize, corner);
            osg::ref_ptr<osg::HeightField> hf = storage->getQuad(80, tileSize, corner);
            ASSERT_TRUE(texture && hf);
            // Texture rows run from south to north, as the tile geometry maps them.
            const double asMapped = shadingCorrelation(*texture, *hf, false);
            EXPECT_GT(asMapped, 0.2) << corner.x << " " << corner.y;
            // The texture as mapped must also beat the flipped reading by more than 0.1, so a
            // texture stored upside down fails even when both correlations are positive.
            EXPECT_GT(asMapped, shadingCorrelation(*texture, *hf, true) + 0.1) << corner.x << " " << corner.y;
        }
    }
}

}  // namespace
