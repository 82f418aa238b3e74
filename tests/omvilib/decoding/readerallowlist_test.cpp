/*
 * Tests the guarded readers that stand between the program and the scene library's plug-ins: what
 * they refuse, what they still read, and what they log. Every test captures stderr around its
 * reads and counts exact ERROR lines, so the wording of each refusal is part of what is checked.
 * HostileTree builds a models folder from the hostile model's files, a second folder outside it,
 * and a loopback server that must never be contacted. TextureCollector then walks a read model and
 * reports, per geode name, whether its texture got an image.
 */
#include "omvilib/decoding/readerallowlist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <osg/Geode>
#include <osg/NodeVisitor>
#include <osg/ProxyNode>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include "omvilib/base/xputils.h"
#include "support/hostile_images.h"
#include "support/hostile_model.h"
#include "support/log_lines.h"
#include "support/loopback_http_server.h"
#include "support/tempdir.h"

namespace {

// Per named geode: whether its texture's image was read.
class TextureCollector : public osg::NodeVisitor {
public:
    // Visiting all children, not only active ones, means geodes under switches or similar nodes
    // are also recorded.
    TextureCollector() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override {
        const osg::StateSet* state = geode.getStateSet();
        const auto* texture =
            state ? dynamic_cast<const osg::Texture2D*>(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE))
                  : nullptr;
        // The key is the geode's name, so a repeated name keeps the last result; false means there
        // is no texture in unit 0 or the texture has no image.
        loaded[geode.getName()] = texture && texture->getImage();
        traverse(geode);
    }
    std::map<std::string, bool> loaded;
};

// The node must not be null; tests look names up with at(), which throws if no geode carried that
// name.
std::map<std::string, bool> texturesRead(osg::Node* node) {
    TextureCollector collector;
    node->accept(collector);
    return collector.loaded;
}

// Writes the hostile model's files into folder, with the image outside it and a copy of the good texture one level
// up, where "../tex.png" would find it.
struct HostileTree {
    // The initializer uses otherServer.port() and outside.file(), which is valid only because both
    // members are declared, and so constructed, before hostile; reordering the fields would break
    // it.
    HostileTree()
        : hostile("http://127.0.0.1:" + std::to_string(otherServer.port()), outside.file("outside.png"),
                  outside.file("ran")) {
        // The models folder must exist before the hostile files are written into it; writeFile
        // results are not checked here.
        std::filesystem::create_directory(models());
        for (const auto& [name, bytes] : hostile.files()) writeFile(models() + "/" + name, bytes);
        // The good texture is copied outside the folder and one level up, so a refused reference
        // that escaped the folder would find a real image rather than failing for lack of a file.
        const std::string png = readFile(models() + "/" + HostileModel::goodTexture);
        writeFile(outside.file("outside.png"), png);
        writeFile(dir.file("tex.png"), png);
    }
    std::string models() const { return dir.file("models"); }

    // It answers any request with an empty reply; the tests only require that it saw no request
    // and no connection.
    LoopbackHttpServer otherServer{[](const std::string&) { return LoopbackHttpServer::Reply{}; }};
    TempDir dir, outside;
    HostileModel hostile;
};

}  // namespace

TEST(ReaderAllowList, HostileModelRunsNothingAndFetchesNothing) {
    HostileTree tree;
    testing::internal::CaptureStderr();
    osg::ref_ptr<osg::Node> model = readAllowedNodeFile(tree.models() + "/" + HostileModel::model);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(model.valid()) << err;

    // The marker is the file the hostile script would create if any reader ran it.
    EXPECT_FALSE(xpPathExists(tree.hostile.marker)) << "the script ran";
    EXPECT_TRUE(tree.otherServer.requests().empty());
    EXPECT_EQ(tree.otherServer.connections(), 0);
    for (const std::string& name : tree.hostile.refusedNames())
        EXPECT_EQ(countOccurrences(err, "ERROR : Refused file '" + name + "'"), 1) << name << "\n" << err;
    // The total ERROR count equals the refused names, so each refused name is logged once and
    // nothing else is logged.
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), static_cast<int>(tree.hostile.refusedNames().size())) << err;

    // What may be read is read: the good texture, and the nested model beside it (whose names were refused above).
    const std::map<std::string, bool> loaded = texturesRead(model.get());
    EXPECT_TRUE(loaded.at(HostileModel::goodTexture));
    // Refused names that are geode names must have no image; refused names that name no geode are
    // skipped.
    for (const std::string& name : tree.hostile.refusedNames()) {
        const auto found = loaded.find(name);
        if (found != loaded.end()) {
            EXPECT_FALSE(found->second) << name;
        }
    }
    // Only checks that a geode with this name survives in the model; whether its texture was read
    // is covered by the loop above.
    EXPECT_EQ(loaded.count("//evil.lua"), 1u);
}

TEST(ReaderAllowList, NamedFilesAreReadOnlyFromBesideTheNamingFile) {
    TempDir dir, elsewhere;
    const std::string png = pngBytes();
    std::filesystem::create_directories(dir.file("sub"));
    writeFile(dir.file("beside.png"), png);
    writeFile(dir.file("sub/below.png"), png);
    writeFile(elsewhere.file("elsewhere.png"), png);
    const struct {
        std::string name;
        bool read;
    } cases[] = {
        {"beside.png", true},           {"./beside.png", true}, {"sub/below.png", true},
        {dir.file("beside.png"), true},  // as some plug-ins pass it, with the folder put before it
        {"elsewhere.png", false},        // only in the data-file search path
        {"missing.png", false},
    };
    // The model names every case in this order, so each name becomes a geode that texturesRead can
    // look up.
    std::vector<std::string> names;
    for (const auto& c : cases) names.push_back(c.name);
    writeFile(dir.file("m.osg"), osgTextModel(names));

    const osgDB::FilePathList saved = osgDB::Registry::instance()->getDataFilePathList();
    // The data-file path points at elsewhere, so a plain library lookup would find elsewhere.png;
    // the test requires the guarded read not to use it.
    osgDB::Registry::instance()->setDataFilePathList(elsewhere.path());
    testing::internal::CaptureStderr();
    osg::ref_ptr<osg::Node> model = readAllowedNodeFile(dir.file("m.osg"));
    const std::string err = testing::internal::GetCapturedStderr();
    // The path is restored before the ASSERT below, so a failed assertion cannot leave the changed
    // path to later tests.
    osgDB::Registry::instance()->setDataFilePathList(saved);

    ASSERT_TRUE(model.valid()) << err;
    const std::map<std::string, bool> loaded = texturesRead(model.get());
    for (const auto& c : cases) EXPECT_EQ(loaded.at(c.name), c.read) << c.name;
    // Zero ERROR lines: a name that is merely absent beside the model, or only in the search path,
    // is not read but is not logged either.
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 0) << err;
}

TEST(ReaderAllowList, FilesFromOutsideNeedAnAllowedReader) {
    HostileTree tree;
    const std::string script = tree.models() + "/" + HostileModel::script;
    const std::string url = tree.hostile.otherServer + "/" + HostileModel::model;
    // A copy of the hostile model under a compressed-text extension is refused too, with one
    // ERROR.
    const std::string modelCopy = tree.models() + "/copy.osgt.gz";
    std::filesystem::copy_file(tree.models() + "/" + HostileModel::model, modelCopy);
    testing::internal::CaptureStderr();
    // The script is refused by the node, image and height-field readers alike, hence three
    // matching messages below.
    EXPECT_EQ(readAllowedNodeFile(script), nullptr);
    EXPECT_EQ(readAllowedImageFile(script), nullptr);
    EXPECT_EQ(readAllowedHeightFieldFile(script), nullptr);
    EXPECT_EQ(readAllowedNodeFile(url), nullptr);
    EXPECT_EQ(readAllowedNodeFile(modelCopy), nullptr);
    // A missing image gives null without an ERROR, which is why the total below is 5: three for
    // the script, one for the URL, one for the copy.
    EXPECT_EQ(readAllowedImageFile(tree.models() + "/missing.png"), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOccurrences(err, "ERROR : Refused file '" + script + "': no reader allowed for its extension."), 3)
        << err;
    EXPECT_EQ(countOccurrences(err, "ERROR : Refused file '" + url + "': network names are not read."), 1) << err;
    EXPECT_EQ(countOccurrences(err, "ERROR : Refused file '" + modelCopy + "'"), 1) << err;
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 5) << err;
    EXPECT_FALSE(xpPathExists(tree.hostile.marker));
    EXPECT_TRUE(tree.otherServer.requests().empty());
}

// The program's own reads (its font, a test's fixtures) go through the same callback.
TEST(ReaderAllowList, OwnReadsRefuseScriptsAndNetworkNames) {
    HostileTree tree;
    const std::string script = tree.models() + "/" + HostileModel::script;
    const std::string url = tree.hostile.otherServer + "/tex.png";
    testing::internal::CaptureStderr();
    EXPECT_EQ(osgDB::readRefNodeFile(script), nullptr);
    // Object and node reads each log a refusal, giving the count of 2 below; the image read of the
    // URL is refused as a network name.
    EXPECT_EQ(osgDB::readRefObjectFile(script), nullptr);
    EXPECT_EQ(osgDB::readRefImageFile(url), nullptr);
    // A good image read through the same plain library call still succeeds.
    osg::ref_ptr<osg::Image> good = osgDB::readRefImageFile(tree.models() + "/" + HostileModel::goodTexture);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(good.valid());
    EXPECT_EQ(countOccurrences(err, "ERROR : Refused file '" + script + "': no reader allowed for its extension."), 2)
        << err;
    EXPECT_EQ(countOccurrences(err, "ERROR : Refused file '" + url + "': network names are not read."), 1) << err;
    EXPECT_FALSE(xpPathExists(tree.hostile.marker));
    EXPECT_TRUE(tree.otherServer.requests().empty());
}

// Each of these crashed, aborted or exhausted the viewer in a decoder that trusts the header's size.
TEST(ReaderAllowList, ImagesDeclaringMoreThanTheLimitNeverReachTheirDecoder) {
    TempDir dir;
    // Each hostile image gets its own capture, so exactly one ERROR per file, naming its declared
    // size against the 4096 x 4096 limit.
    for (const HostileImage& hostile : hostileImages()) {
        ASSERT_TRUE(writeFile(dir.file(hostile.name), hostile.bytes));
        testing::internal::CaptureStderr();
        EXPECT_EQ(readAllowedImageFile(dir.file(hostile.name)), nullptr) << hostile.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(countOccurrences(err, "ERROR : Refused file '" + dir.file(hostile.name) + "': it declares " +
                                            hostile.size + " pixels, more than 4096 x 4096."),
                  1)
            << err;
        EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 1) << err;
    }
}

// A model's textures, read while the model is read, are checked the same way; the model keeps its good texture.
TEST(ReaderAllowList, ModelTexturesDeclaringMoreThanTheLimitAreRefused) {
    TempDir dir;
    // The good texture is named first, so the model's geodes hold both the good and every hostile
    // texture.
    std::vector<std::string> names = {HostileModel::goodTexture};
    ASSERT_TRUE(writeFile(dir.file(HostileModel::goodTexture), pngBytes()));
    for (const HostileImage& hostile : hostileImages()) {
        ASSERT_TRUE(writeFile(dir.file(hostile.name), hostile.bytes));
        names.push_back(hostile.name);
    }
    ASSERT_TRUE(writeFile(dir.file("m.osg"), osgTextModel(names)));
    testing::internal::CaptureStderr();
    osg::ref_ptr<osg::Node> model = readAllowedNodeFile(dir.file("m.osg"));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(model.valid()) << err;
    const std::map<std::string, bool> loaded = texturesRead(model.get());
    EXPECT_TRUE(loaded.at(HostileModel::goodTexture));
    for (const HostileImage& hostile : hostileImages()) {
        EXPECT_FALSE(loaded.at(hostile.name)) << hostile.name;
        // Textures named by a model are reported with both their own name and the naming model.
        EXPECT_EQ(countOccurrences(err, hostile.name + "' named in '" + dir.file("m.osg") + "': it declares " +
                                            hostile.size + " pixels"),
                  1)
            << err;
    }
    // One ERROR per hostile image and none for the good texture.
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), static_cast<int>(hostileImages().size())) << err;
}

// The caller's limit holds for the file it reads: a tile's texture beyond the resolution asked for.
TEST(ReaderAllowList, ImageBeyondTheCallersLimitIsRefused) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("t.jpg"), imageBytes("jpg", 64, 64)));
    testing::internal::CaptureStderr();
    // A limit equal to the image's size is accepted (64 is not more than 64); at 32 x 32 the same
    // file is refused and both sizes are named.
    osg::ref_ptr<osg::Image> fits = readAllowedImageFile(dir.file("t.jpg"), ImageLimit{64, 64});
    osg::ref_ptr<osg::Image> beyond = readAllowedImageFile(dir.file("t.jpg"), ImageLimit{32, 32});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fits.valid()) << err;
    EXPECT_EQ(fits->s(), 64);
    EXPECT_EQ(beyond, nullptr);
    EXPECT_EQ(countOccurrences(err, "ERROR : Refused file '" + dir.file("t.jpg") +
                                        "': it declares 64 x 64 pixels, more than 32 x 32."),
              1)
        << err;
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 1) << err;
}

// A reader that throws (here the .ive reader on a damaged length) fails the read; the program goes on.
TEST(ReaderAllowList, ReaderThatThrowsGivesNullAndOneError) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("m.ive"), throwingIveModel()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(readAllowedNodeFile(dir.file("m.ive")), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // A reader failure is logged as a failed read, not as a refusal, and only once.
    EXPECT_EQ(countOccurrences(err, "ERROR : Cannot read file '" + dir.file("m.ive") + "': "), 1) << err;
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 1) << err;
}
