#include "omvilib/storage/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>
#include <random>
#include <thread>
#include <vector>

#include "omvilib/base/xputils.h"
#include "omvilib/formats/readerwritersupport.h"
#include "omvilib/storage/cachebudget.h"
#include "omvilib/storage/cacheledger.h"
#include "omvilib/storage/resourcebag.h"
#include "support/hostile_images.h"
#include "support/hostile_model.h"
#include "support/log_lines.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/storage_fixture.h"
#include "support/storage_lists.h"
#include "support/tempdir.h"
#include "support/test_seed.h"
#include "support/tile_files.h"

namespace {

const Coords::GaussKr corner{500000, 80000};

osg::ref_ptr<WorldStorage> localStorage(const std::string& base) { return new LocalStorage("a-brave-new-world", base); }

}  // namespace

TEST(StorageLayout, LocalPathsByteForByte) {
    osg::ref_ptr<WorldStorage> s = localStorage("/srv/data");
    const std::string w = "/srv/data/worlds/a-brave-new-world/";
    EXPECT_EQ(s->getQuadPath(80, 1000, corner), w + "3d/1000/80/q-1000-80-500000-80000.quad");
    EXPECT_EQ(s->getTexturePath(80, 1000, corner), w + "texture/1000/80/t-1000-80-500000-80000.jpg");
    EXPECT_EQ(s->getLayerPath("buildings", 1000, corner), w + "layers/buildings/1000/l-500000-80000.xml");
    EXPECT_EQ(s->getCoarseHeightsPath(), w + "coarse-model.quad");
    EXPECT_EQ(s->getCoarseTexturePath(), w + "coarse-texture.qcol");
    EXPECT_EQ(s->getImagePath("smoke.rgb"), "/srv/data/images/smoke.rgb");
    EXPECT_EQ(s->getModelPath("skydome2.osg"), "/srv/data/models/skydome2.osg");
    EXPECT_EQ(s->getModelTexturePath("skydome2.osg"), s->getModelPath("skydome2.osg"));
    EXPECT_EQ(s->getLayer("buildings", 1000, corner), s->getLayerPath("buildings", 1000, corner));
    EXPECT_STREQ(s->getTypeName(), "WorldStorage");
}

TEST(StorageLayout, BaseIsUsedUnchanged) {
    EXPECT_EQ(localStorage(".")->getCoarseHeightsPath(), "./worlds/a-brave-new-world/coarse-model.quad");
    EXPECT_EQ(localStorage("/srv/data/")->getImagePath("a.png"), "/srv/data//images/a.png");
}

TEST(StorageLayout, NegativeCornerKeepsItsSign) {
    const std::string path = localStorage("b")->getQuadPath(80, 1000, Coords::GaussKr(-3000, 5000));
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "q-1000-80--3000-5000.quad");
}

TEST(StorageFactory, PlainPathsGiveLocalStorages) {
    for (const char* url : {"/srv/data", "world.xml.d", "a.xml/b", "../", "."}) {
        osg::ref_ptr<WorldStorage> s = WorldStorage::createFromURL("w", url);
        ASSERT_NE(dynamic_cast<LocalStorage*>(s.get()), nullptr) << url;
        EXPECT_EQ(s->getBasePath(), url);
        EXPECT_EQ(s->getWorldName(), "w");
        EXPECT_EQ(s->getDefaultSchedPolicy(), 0);
        EXPECT_TRUE(s->getAlternativeStoragesList().empty());
    }
}

TEST(LocalStorage, ReadsEveryItemOfTheLayout) {
    registerTileReaderWriters();
    TempDir dir;
    ASSERT_TRUE(StorageFixture::write(dir.path()));
    osg::ref_ptr<WorldStorage> s = new LocalStorage(StorageFixture::world, dir.path());
    StorageFixture::expectReadable(*s);
    EXPECT_EQ(s->getImage("missing.png"), nullptr);
    EXPECT_EQ(s->getQuad(StorageFixture::quadResol, StorageFixture::size, Coords::GaussKr(0, 0)), nullptr);
    EXPECT_EQ(s->getLayer("missing", 1000, corner), s->getLayerPath("missing", 1000, corner));
}

// A local storage without the font has none, as a server without it: texts are drawn in the scene library's built-in
// font on both, never in a font of the system's that the font reader would find by the name.
TEST(LocalStorage, FontOnlyFromTheStorage) {
    TempDir dir;
    const osgDB::FilePathList saved = osgDB::getDataFilePathList();
    osgDB::Registry::instance()->setDataFilePathList(dir.path());
    osg::ref_ptr<WorldStorage> s = new LocalStorage("w", dir.path());
    osg::ref_ptr<osgText::Font> missing = s->getFont("times.ttf");
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("fonts")));
    std::filesystem::copy_file("/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
                               dir.file("fonts/times.ttf"));
    osg::ref_ptr<osgText::Font> other = s->getFont("arial.ttf");
    osg::ref_ptr<osgText::Font> found = s->getFont("times.ttf");
    osgDB::Registry::instance()->setDataFilePathList(saved);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(other, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getFileName(), dir.file("fonts/times.ttf"));
}

// The tile that holds a point, by its index along each axis: points on a tile's west and south edges belong to it.
TEST(LocalStorage, QuadIndexOfAPoint) {
    const struct {
        double x, y;
        int size, u, v;
    } cases[] = {{500000, 80000, 1000, 500, 80}, {500999.9, 80000.5, 1000, 500, 80},
                 {-0.5, 0, 1000, -1, 0},         {-3000, -2999, 1000, -3, -3},
                 {12.5, 99.9, 25, 0, 3},         {0, 0, 1, 0, 0}};
    for (const auto& c : cases) {
        int u = 0, v = 0;
        EXPECT_TRUE(LocalStorage::getQuadIndex(Coords::GaussKr(c.x, c.y), c.size, u, v)) << c.x << "," << c.y;
        EXPECT_EQ(u, c.u) << c.x << "," << c.y;
        EXPECT_EQ(v, c.v) << c.x << "," << c.y;
    }
    // No tile: a size that is none, or an index beyond an int.
    int u = 7, v = 7;
    EXPECT_FALSE(LocalStorage::getQuadIndex(Coords::GaussKr(1, 1), 0, u, v));
    EXPECT_FALSE(LocalStorage::getQuadIndex(Coords::GaussKr(1e12, 1), 1, u, v));
    EXPECT_FALSE(LocalStorage::getQuadIndex(Coords::GaussKr(1, std::nan("")), 1000, u, v));
    EXPECT_EQ(u, 7);
    EXPECT_EQ(v, 7);
}

TEST(LocalStorage, RefusesUnsafeNames) {
    TempDir dir;
    ASSERT_TRUE(StorageFixture::write(dir.path()));
    // "../secret.png" from the images directory would reach this file.
    ASSERT_TRUE(writeFile(dir.file("secret.png"), readFile(dir.file(std::string("images/") + StorageFixture::image))));
    osg::ref_ptr<WorldStorage> storages[] = {new LocalStorage(StorageFixture::world, dir.path()),
                                             new HttpStorage(StorageFixture::world, "http://127.0.0.1:1/data")};
    for (const auto& s : storages) {
        for (const char* id : {"../secret.png", "/etc/x.png", "a/b.png", "a\\b.png", "", "a\nb.png", "x..png"}) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(s->getImage(id), nullptr) << id;
            EXPECT_EQ(s->getModel(id), nullptr) << id;
            EXPECT_EQ(s->getLayer(id, 1000, corner), "") << id;
            s->getModelTexture(id);
            EXPECT_EQ(s->getFont(id), nullptr) << id;
            EXPECT_EQ(countLinesStartingWith(testing::internal::GetCapturedStderr(), "ERROR : Refused unsafe name"), 5)
                << id;
        }
    }
}

TEST(LocalStorage, RefusesReadersOutsideTheAllowList) {
    TempDir dir;
    ASSERT_TRUE(StorageFixture::write(dir.path()));
    osg::ref_ptr<WorldStorage> s = new LocalStorage(StorageFixture::world, dir.path());
    for (const char* id : {"box.lua", "box.osgt.gz", "box.zip", "box.curl", "box.osga", "box.osgt.trans", "box"}) {
        ASSERT_TRUE(writeFile(dir.file(std::string("models/") + id), readFile(dir.file("models/box.osgt"))));
        EXPECT_EQ(s->getModel(id), nullptr) << id;
    }
    ASSERT_TRUE(writeFile(dir.file("images/smoke.png.gz"), "x"));
    EXPECT_EQ(s->getImage("smoke.png.gz"), nullptr);
    EXPECT_EQ(s->getImage("box.osgt"), nullptr);
    EXPECT_EQ(s->getModel(StorageFixture::image), nullptr);
}

// A tile's texture larger than the resolution it was asked for (and a border texel on each side) is refused before
// it is decoded.
TEST(LocalStorage, TextureBeyondTheAskedResolutionIsRefused) {
    TempDir dir;
    ASSERT_TRUE(StorageFixture::write(dir.path()));
    osg::ref_ptr<WorldStorage> s = new LocalStorage(StorageFixture::world, dir.path());
    const int resol = StorageFixture::textureResol;
    const std::string path = s->getTexturePath(resol, StorageFixture::size, StorageFixture::corner);
    ASSERT_TRUE(writeFile(path, imageBytes("jpg", 2 * resol, resol)));
    testing::internal::CaptureStderr();
    EXPECT_EQ(s->getTexture(resol, StorageFixture::size, StorageFixture::corner), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        countOccurrences(err, "ERROR : Refused file '" + path + "': it declares 16 x 8 pixels, more than 10 x 10."), 1)
        << err;
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 1) << err;
    // The same file is read where the finer resolution asks for it.
    const std::string finerPath = s->getTexturePath(2 * resol, StorageFixture::size, StorageFixture::corner);
    std::filesystem::create_directories(std::filesystem::path(finerPath).parent_path());
    ASSERT_TRUE(writeFile(finerPath, imageBytes("jpg", 2 * resol, resol)));
    osg::ref_ptr<osg::Image> finer = s->getTexture(2 * resol, StorageFixture::size, StorageFixture::corner);
    EXPECT_TRUE(finer.valid());
}

namespace {

// Points TEMP at a fresh directory for one test, so that the cache lives there.
class CacheTest : public testing::Test {
protected:
    std::string cacheDir() const { return temp.file("omvi-cache"); }
    // The names of the regular files anywhere under the cache directory but its ledger of their total.
    std::vector<std::string> cacheFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(cacheDir()))
            if (std::filesystem::is_regular_file(entry.symlink_status()) &&
                entry.path().filename() != CacheLedger::fileName)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A cache storage of the world on the loopback server.
    osg::ref_ptr<CacheStorage> cacheOn(const LoopbackHttpServer& server, const std::string& world = "w") {
        osg::ref_ptr<WorldStorage> s =
            WorldStorage::createFromURL(world, "http://127.0.0.1:" + std::to_string(server.port()));
        return dynamic_cast<CacheStorage*>(s.get());
    }

    TempDir temp;
    ScopedEnv cacheUnder{"TEMP", temp.path()};
};

using Reply = LoopbackHttpServer::Reply;

// Serves the given paths with 200 and everything else with 404, keeping the connection.
LoopbackHttpServer::Handler serving(std::map<std::string, Reply> replies) {
    return [replies = std::move(replies)](const std::string& request) {
        const auto found = replies.find(LoopbackHttpServer::requestPath(request));
        return found != replies.end() ? found->second : Reply{{LoopbackHttpServer::response(404, "no")}};
    };
}

Reply ok(const std::string& body) { return Reply{{LoopbackHttpServer::response(200, body)}}; }

}  // namespace

TEST(HttpStorage, ParsesURLs) {
    const struct {
        const char* url;
        const char* server;
        uint16_t port;
        const char* basePath;
    } cases[] = {{"http://localhost", "localhost", 80, "/"},
                 {"http://localhost:8080", "localhost", 8080, "/"},
                 {"http://localhost:8080/data/raw", "localhost", 8080, "/data/raw"},
                 {"http://example.org/data", "example.org", 80, "/data"},
                 {"http://h:/p", "h", 0, "/p"},
                 {"http://h:99999/p", "h", 0, "/p"}};
    for (const auto& c : cases) {
        osg::ref_ptr<HttpStorage> s = new HttpStorage("w", c.url);
        EXPECT_EQ(s->getServer(), c.server) << c.url;
        EXPECT_EQ(s->getPort(), c.port) << c.url;
        EXPECT_EQ(s->getBasePath(), c.basePath) << c.url;
        EXPECT_EQ(s->getUrlBase(), std::string("http://") + c.server + ":" + std::to_string(c.port)) << c.url;
    }
}

TEST(HttpStorage, BuildsURLs) {
    osg::ref_ptr<HttpStorage> root = new HttpStorage("a-brave-new-world", "http://localhost");
    EXPECT_EQ(root->getQuadURL(80, 1000, corner),
              "http://localhost:80//worlds/a-brave-new-world/3d/1000/80/q-1000-80-500000-80000.quad");
    osg::ref_ptr<HttpStorage> s = new HttpStorage("w", "http://localhost:8080/data/raw");
    EXPECT_EQ(s->getQuadPath(80, 1000, corner), "/data/raw/worlds/w/3d/1000/80/q-1000-80-500000-80000.quad");
    EXPECT_EQ(s->getLayer("roads", 1000, corner),
              "http://localhost:8080/data/raw/worlds/w/layers/roads/1000/l-500000-80000.xml");
    EXPECT_EQ(s->getTextureURL(80, 1000, corner),
              "http://localhost:8080/data/raw/worlds/w/texture/1000/80/t-1000-80-500000-80000.jpg");
    EXPECT_EQ(s->getCoarseTextureURL(), "http://localhost:8080/data/raw/worlds/w/coarse-texture.qcol");
    EXPECT_EQ(s->getImageURL("smoke.rgb"), "http://localhost:8080/data/raw/images/smoke.rgb");
    EXPECT_EQ(s->getModelURL("skydome2.osg"), "http://localhost:8080/data/raw/models/skydome2.osg");
}

TEST_F(CacheTest, CacheNames) {
    osg::ref_ptr<WorldStorage> s = WorldStorage::createFromURL("a-brave-new-world", "http://localhost:8080/data");
    CacheStorage* cache = dynamic_cast<CacheStorage*>(s.get());
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->getWorldName(), "a-brave-new-world");
    EXPECT_EQ(cache->getBasePath(), "/data");
    // The server's own folder: its name, port and a hash of server, port and base path.
    EXPECT_EQ(CacheStorage::folderName("localhost", 8080, "/data"), "localhost-8080-2eeafacf82caa79b");
    const std::string d = cacheDir() + "/localhost-8080-2eeafacf82caa79b/";
    EXPECT_EQ(cache->getTempDirPath(), d.substr(0, d.size() - 1));
    EXPECT_EQ(cache->buildCFNameQuad(80, 1000, corner), d + "a-brave-new-world-quad-1000-80-500000-80000.quad");
    EXPECT_EQ(cache->buildCFNameTexture(80, 1000, corner), d + "a-brave-new-world-txt-1000-80-500000-80000.jpg");
    EXPECT_EQ(cache->buildCFNameLayer("buildings", 1000, corner),
              d + "a-brave-new-world-layer-1000-buildings-500000-80000.xml");
    EXPECT_EQ(cache->buildCFNameCoarseHeights(), d + "a-brave-new-world-cheights.quad");
    EXPECT_EQ(cache->buildCFNameCoarseTexture(), d + "a-brave-new-world-ctex.qcol");
    EXPECT_EQ(cache->buildCFNameData("skydome2.osg"), d + "skydome2.osg");
    struct stat st;
    ASSERT_EQ(lstat(cacheDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// No part of a storage URL becomes a path of its own, and storages that differ in anything have folders apart.
TEST(CacheFolderName, SafeAndDistinct) {
    const struct {
        const char* server;
        uint16_t port;
        const char* basePath;
    } cases[] = {{"example.org", 80, "/"},
                 {"example.org", 80, "/data"},
                 {"example.org", 81, "/data"},
                 {"example.org", 80, "/data/"},
                 {"Example.org", 80, "/data"},
                 {"..", 80, "/"},
                 {"../../etc", 80, "/"},
                 {"a/b", 80, "/"},
                 {"a\\b", 80, "/"},
                 {"a_b", 80, "/"},
                 {"h\nx", 80, "/"},
                 {"x.part-1-2", 80, "/"},
                 {"", 80, "/"},
                 {"h", 0, "/"}};
    std::vector<std::string> names;
    for (const auto& c : cases) {
        const std::string name = CacheStorage::folderName(c.server, c.port, c.basePath);
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_"),
                  std::string::npos)
            << c.server;
        EXPECT_NE(name[0], '.') << c.server;
        names.push_back(name);
    }
    EXPECT_EQ(CacheStorage::folderName(std::string(1000, 'h'), 80, "/").size(), 64u + 4 + 16);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST_F(CacheTest, ServerPathsOfARootURL) {
    LoopbackHttpServer server(serving({}));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server, "a-brave-new-world");
    testing::internal::CaptureStderr();
    EXPECT_EQ(cache->getCoarseHeights(), nullptr);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(LoopbackHttpServer::requestPath(server.requests()[0]), "//worlds/a-brave-new-world/coarse-model.quad");
}

TEST_F(CacheTest, CacheHitSendsNoRequest) {
    LoopbackHttpServer server(serving({{"//worlds/w/layers/roads/1000/l-500000-80000.xml", ok("<zdl/>")}}));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    const std::string name = cache->getLayer("roads", 1000, corner);
    EXPECT_EQ(name, cache->buildCFNameLayer("roads", 1000, corner));
    EXPECT_EQ(readFile(name), "<zdl/>");
    EXPECT_EQ(cache->getLayer("roads", 1000, corner), name);
    EXPECT_EQ(server.requests().size(), 1u);
    // A later run finds the file as it is.
    osg::ref_ptr<CacheStorage> later = cacheOn(server);
    EXPECT_EQ(later->getLayer("roads", 1000, corner), name);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CacheTest, MissingLayerBecomesAnEmptyFileAndIsNotAskedAgain) {
    LoopbackHttpServer server(serving({}));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    const std::string name = cache->getLayer("roads", 1000, corner);
    EXPECT_EQ(name, cache->buildCFNameLayer("roads", 1000, corner));
    EXPECT_TRUE(xpIsFile(name));
    EXPECT_EQ(xpGetFileSize(name), 0);
    EXPECT_EQ(cache->getLayer("roads", 1000, corner), name);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CacheTest, FailedTransfersLeaveNoFile) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    LoopbackHttpServer server(serving({
        {"//worlds/w/texture/1000/80/t-1000-80-500000-80000.jpg", Reply{{LoopbackHttpServer::response(500, "oops")}}},
        {"//worlds/w/3d/1000/80/q-1000-80-500000-80000.quad", Reply{{head + "abc"}, false, true}},
        {"//worlds/w/layers/roads/1000/l-500000-80000.xml", Reply{{LoopbackHttpServer::response(503, "")}}},
    }));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cache->getTexture(80, 1000, corner), nullptr);
    EXPECT_EQ(cache->getQuad(80, 1000, corner), nullptr);
    EXPECT_EQ(cache->getLayer("roads", 1000, corner), "");
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(cacheFiles().empty());
    // Asked again within the back-off, the failing files make no new request; a later run asks again.
    EXPECT_EQ(cache->getTexture(80, 1000, corner), nullptr);
    EXPECT_EQ(cache->getQuad(80, 1000, corner), nullptr);
    EXPECT_EQ(cache->getLayer("roads", 1000, corner), "");
    EXPECT_EQ(server.requests().size(), 3u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cacheOn(server)->getTexture(80, 1000, corner), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.requests().size(), 4u);
}

// A redirect or a server error is said once with its status while it repeats; a missing file (404) is no news.
TEST_F(CacheTest, StatusesOtherThanFoundOrMissingAreWarnedOnce) {
    const std::string texture = "//worlds/w/texture/1000/80/t-1000-80-500000-80000.jpg";
    const std::string moved = LoopbackHttpServer::response(301, "", "Location: http://elsewhere/\r\n");
    LoopbackHttpServer server(serving({{texture, Reply{{moved}}},
                                       {"//worlds/w/3d/1000/80/q-1000-80-500000-80000.quad", Reply{{moved}}},
                                       {"//images/a.png", Reply{{LoopbackHttpServer::response(500, "")}}}}));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    testing::internal::CaptureStderr();
    EXPECT_EQ(cache->getTexture(80, 1000, corner), nullptr);
    EXPECT_EQ(cache->getQuad(80, 1000, corner), nullptr);
    EXPECT_EQ(cache->getImage("a.png"), nullptr);
    EXPECT_EQ(cache->getModel("missing.osg"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning : The server " + where + " answered HTTP status 301 for '" + texture + "'.\n" +
                  "Warning : The server " + where + " answered HTTP status 500 for '//images/a.png'.\n");
}

// A run against one server, then a run against another with the same world: each shows its own server's files.
TEST_F(CacheTest, TwoServersWithTheSameWorldAreKeptApart) {
    TempDir tree;
    ASSERT_TRUE(StorageFixture::write(tree.path()));
    const std::string png = readFile(tree.file(std::string("images/") + StorageFixture::image));
    const std::string layerPath = "//worlds/w/layers/roads/1000/l-500000-80000.xml";
    const std::string imagePath = std::string("//images/") + StorageFixture::image;
    LoopbackHttpServer a(serving({{layerPath, ok("<zdl>A</zdl>")}, {imagePath, ok(png)}}));
    LoopbackHttpServer b(serving({{layerPath, ok("<zdl>B</zdl>")}, {imagePath, ok("not a png")}}));

    EXPECT_EQ(readFile(cacheOn(a)->getLayer("roads", 1000, corner)), "<zdl>A</zdl>");
    EXPECT_TRUE(osg::ref_ptr<osg::Image>(cacheOn(a)->getImage(StorageFixture::image)).valid());
    testing::internal::CaptureStderr();
    EXPECT_EQ(readFile(cacheOn(b)->getLayer("roads", 1000, corner)), "<zdl>B</zdl>");
    EXPECT_FALSE(osg::ref_ptr<osg::Image>(cacheOn(b)->getImage(StorageFixture::image)).valid());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(b.requests().size(), 2u);
    // The first server's files are still there for its next run.
    EXPECT_EQ(readFile(cacheOn(a)->getLayer("roads", 1000, corner)), "<zdl>A</zdl>");
    EXPECT_EQ(a.requests().size(), 2u);
    for (const LoopbackHttpServer* server : {&a, &b}) {
        const std::string folder = cacheOn(*server)->getTempDirPath();
        struct stat st;
        ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
}

// Files of the old layout, loose in the cache directory, are never read for any server.
TEST_F(CacheTest, FilesOfTheOldLayoutAreNotReused) {
    ASSERT_EQ(mkdir(cacheDir().c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(cacheDir() + "/w-layer-1000-roads-500000-80000.xml", "<zdl>old</zdl>"));
    LoopbackHttpServer server(serving({{"//worlds/w/layers/roads/1000/l-500000-80000.xml", ok("<zdl>new</zdl>")}}));
    EXPECT_EQ(readFile(cacheOn(server)->getLayer("roads", 1000, corner)), "<zdl>new</zdl>");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CacheTest, UnsafeNamesAreRefusedWithoutARequest) {
    LoopbackHttpServer server(serving({}));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    testing::internal::CaptureStderr();
    for (const char* id : {"../x.png", "/etc/x.png", "a/../../b.osg", "..", "x\r\ny.png"}) {
        EXPECT_EQ(cache->getImage(id), nullptr) << id;
        EXPECT_EQ(cache->getModel(id), nullptr) << id;
        cache->getModelTexture(id);
        EXPECT_EQ(cache->getLayer(id, 1000, corner), "") << id;
        EXPECT_EQ(cache->getFont(id), nullptr) << id;
    }
    for (const char* id : {"x.lua", "x.osgt.gz", "x.zip", "x.curl", "x"}) EXPECT_EQ(cache->getModel(id), nullptr) << id;
    EXPECT_EQ(cache->getImage("x.p3d"), nullptr);
    for (const char* id : {"times.otf", "times.ttf.zip", "times.osgt"}) EXPECT_EQ(cache->getFont(id), nullptr) << id;
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(cacheFiles().empty());
}

// A served model names a script, files of another server, absolute names, a name above its folder and one inside an
// archive. The script and a nested model lie in the cache already, as an earlier version fetched such textures.
TEST_F(CacheTest, ServedModelRunsNothingAndFetchesNothing) {
    LoopbackHttpServer other(serving({}));
    TempDir outside;
    const HostileModel hostile("http://127.0.0.1:" + std::to_string(other.port()), outside.file("outside.png"),
                               outside.file("ran"));
    std::map<std::string, Reply> replies;
    for (const auto& [name, bytes] : hostile.files()) replies["//models/" + name] = ok(bytes);
    LoopbackHttpServer server(serving(replies));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    ASSERT_EQ(mkdir(cache->getTempDirPath().c_str(), 0700), 0);
    for (const char* planted : {HostileModel::script, HostileModel::nestedModel})
        ASSERT_TRUE(writeFile(cache->buildCFNameData(planted), replies["//models/" + std::string(planted)].packets[0]));

    testing::internal::CaptureStderr();
    cache->getModelTexture(HostileModel::script);
    cache->getModelTexture(HostileModel::nestedModel);
    cache->getModelTexture(HostileModel::goodTexture);
    osg::ref_ptr<osg::Node> model = cache->getModel(HostileModel::model);
    const std::string err = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(model.valid()) << err;
    EXPECT_FALSE(xpPathExists(hostile.marker)) << "the script ran";
    EXPECT_TRUE(other.requests().empty());
    EXPECT_EQ(other.connections(), 0);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(LoopbackHttpServer::requestPath(server.requests()[0]), "//models/tex.png");
    EXPECT_EQ(LoopbackHttpServer::requestPath(server.requests()[1]), "//models/skydome2.osg");
    for (const char* notImage : {HostileModel::script, HostileModel::nestedModel})
        EXPECT_EQ(countOccurrences(err, std::string("ERROR : Refused name '") + notImage + "'"), 1) << err;
    for (const std::string& name : hostile.refusedNames())
        EXPECT_EQ(countOccurrences(err, "ERROR : Refused file '" + name + "'"), 1) << name << "\n" << err;
    EXPECT_EQ(countLinesStartingWith(err, "ERROR"), static_cast<int>(hostile.refusedNames().size()) + 2) << err;
}

TEST_F(CacheTest, ImagesAreSharedAcrossWorlds) {
    TempDir tree;
    ASSERT_TRUE(StorageFixture::write(tree.path()));
    const std::string png = readFile(tree.file(std::string("images/") + StorageFixture::image));
    LoopbackHttpServer server(serving({{std::string("//images/") + StorageFixture::image, ok(png)}}));
    osg::ref_ptr<osg::Image> first = cacheOn(server, "w1")->getImage(StorageFixture::image);
    osg::ref_ptr<osg::Image> second = cacheOn(server, "w2")->getImage(StorageFixture::image);
    ASSERT_TRUE(first.valid() && second.valid());
    EXPECT_EQ(second->s(), 4);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{StorageFixture::image});
}

// The viewer's bag of roof textures and models takes them from a server too, and names the server's file when its
// bound refuses one.
TEST_F(CacheTest, TheResourceBagKeepsWhatAServerSendsAndNamesWhatItRefuses) {
    LoopbackHttpServer server(serving(
        {{"//images/roof1.jpg", ok(imageBytes("jpg", 8, 8))}, {"//images/roof2.jpg", ok(imageBytes("jpg", 64, 64))}}));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    const int64_t roomForTheSmallOne = 1024;
    ResourceBag bag(roomForTheSmallOne);
    testing::internal::CaptureStderr();
    EXPECT_NE(bag.getRoofTexture(ResourceBag::ROOF_TEXTURE_1, cache), nullptr);
    EXPECT_EQ(bag.getRoofTexture(ResourceBag::ROOF_TEXTURE_2, cache), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLinesStartingWith(err, "ERROR : Cannot keep '//images/roof2.jpg'"), 1) << err;
}

// Kept, an undecodable file would answer null for good and the server would never be asked again.
TEST_F(CacheTest, UndecodableCachedFileIsRemovedAndFetchedAgain) {
    LoopbackHttpServer server(serving({{"//images/bad.png", ok("not a png")}}));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cache->getImage("bad.png"), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        countLinesStartingWith(err, "ERROR : Cannot decode the cached file '" + cache->buildCFNameData("bad.png") +
                                        "'; removed so that it is fetched again."),
        1)
        << err;
    EXPECT_TRUE(cacheFiles().empty());
    // Within the back-off the server is not asked again; a later run fetches the file anew.
    EXPECT_EQ(cache->getImage("bad.png"), nullptr);
    EXPECT_EQ(server.requests().size(), 1u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cacheOn(server)->getImage("bad.png"), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.requests().size(), 2u);
}

// A served texture or image whose header declares too much is refused, removed and asked for again next time.
TEST_F(CacheTest, ServedImagesDeclaringTooMuchAreRefused) {
    const HostileImage hostile = hostileImages().front();
    LoopbackHttpServer server(
        serving({{"//images/" + hostile.name, ok(hostile.bytes)},
                 {"//worlds/w/texture/1000/8/t-1000-8-500000-80000.jpg", ok(imageBytes("jpg", 16, 16))}}));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cache->getImage(hostile.name), nullptr);
    EXPECT_EQ(cache->getTexture(8, 1000, corner), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOccurrences(err, "ERROR : Refused file '" + cache->buildCFNameData(hostile.name) +
                                        "': it declares " + hostile.size + " pixels, more than 4096 x 4096."),
              1)
        << err;
    EXPECT_EQ(countOccurrences(err, "ERROR : Refused file '" + cache->buildCFNameTexture(8, 1000, corner) +
                                        "': it declares 16 x 16 pixels, more than 10 x 10."),
              1)
        << err;
    EXPECT_TRUE(cacheFiles().empty());
}

// A length or chunk size that is not a number is an error: nothing is cached and the next read asks again.
TEST_F(CacheTest, InvalidLengthsCacheNothing) {
    const std::string head = "HTTP/1.1 200 OK\r\n";
    for (const std::string& reply :
         {head + "Content-Length: -5\r\n\r\n", head + "Content-Length: +71\r\n\r\n",
          head + "Content-Length: abc\r\n\r\n", head + "Transfer-Encoding: chunked\r\n\r\n-5\r\n0\r\n\r\n"}) {
        LoopbackHttpServer server(serving({{"//worlds/w/3d/1000/80/q-1000-80-500000-80000.quad", Reply{{reply}}}}));
        osg::ref_ptr<CacheStorage> cache = cacheOn(server);
        testing::internal::CaptureStderr();
        EXPECT_EQ(cache->getQuad(80, 1000, corner), nullptr) << reply;
        EXPECT_TRUE(cacheFiles().empty()) << reply;
        EXPECT_EQ(cacheOn(server)->getQuad(80, 1000, corner), nullptr) << reply;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(server.requests().size(), 2u) << reply;
    }
}

// Links planted at final names (while the folder was open to others) are replaced, never followed.
TEST_F(CacheTest, LinksAtCacheNamesAreReplacedNotFollowed) {
    TempDir tree, outside;
    ASSERT_TRUE(StorageFixture::write(tree.path()));
    const std::string png = readFile(tree.file(std::string("images/") + StorageFixture::image));
    LoopbackHttpServer server(serving({{std::string("//images/") + StorageFixture::image, ok(png)}}));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    ASSERT_EQ(mkdir(cache->getTempDirPath().c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(outside.file("victim"), "mine"));
    const std::string image = cache->buildCFNameData(StorageFixture::image);
    const std::string layer = cache->buildCFNameLayer("roads", 1000, corner);
    ASSERT_EQ(symlink(outside.file("victim").c_str(), image.c_str()), 0);
    ASSERT_EQ(symlink(outside.file("created").c_str(), layer.c_str()), 0);

    testing::internal::CaptureStderr();
    osg::ref_ptr<osg::Image> read = cache->getImage(StorageFixture::image);
    EXPECT_EQ(cache->getLayer("roads", 1000, corner), layer);  // missing on the server: an empty file
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(read.valid()) << err;
    EXPECT_EQ(readFile(outside.file("victim")), "mine");
    EXPECT_FALSE(xpPathExists(outside.file("created")));
    EXPECT_EQ(readFile(image), png);
    struct stat st;
    ASSERT_EQ(lstat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat(layer.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(countLinesStartingWith(err, "Warning : Removed '"), 2) << err;
}

// A cache folder found open to others keeps only the private files of this user.
TEST_F(CacheTest, LooseFolderIsEmptiedOfWhatThisUserDidNotWrite) {
    ASSERT_EQ(mkdir(cacheDir().c_str(), 0777), 0);
    ASSERT_EQ(chmod(cacheDir().c_str(), 0777), 0);
    const std::string dir = cacheDir() + "/";
    ASSERT_TRUE(writeFile(dir + "own.quad", "q"));
    ASSERT_EQ(chmod((dir + "own.quad").c_str(), 0600), 0);
    ASSERT_TRUE(writeFile(dir + "w-layer-1000-roads-500000-80000.xml", "<zdl/>"));
    ASSERT_EQ(chmod((dir + "w-layer-1000-roads-500000-80000.xml").c_str(), 0666), 0);
    ASSERT_EQ(symlink("/etc/passwd", (dir + "link.xml").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "sub").c_str(), 0777), 0);
    ASSERT_TRUE(writeFile(dir + "sub/x", "x"));
    if (geteuid() == 0) {
        ASSERT_TRUE(writeFile(dir + "others.quad", "q"));
        ASSERT_EQ(chmod((dir + "others.quad").c_str(), 0600), 0);
        ASSERT_EQ(chown((dir + "others.quad").c_str(), 65534, 65534), 0);
    }
    LoopbackHttpServer server(serving({}));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    EXPECT_EQ(cache->getTempDirPath(), cacheDir() + "/" + CacheStorage::folderName("127.0.0.1", server.port(), "/"));
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{"own.quad"});
    struct stat st;
    ASSERT_EQ(lstat(cacheDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A transfer killed mid-body leaves its part file; the next opening of the cache removes it.
TEST_F(CacheTest, PartFilesOfEndedProcessesAreRemoved) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    ASSERT_EQ(mkdir(cacheDir().c_str(), 0700), 0);
    const std::string dead = "w-quad-1000-80-500000-80000.quad.part-" + std::to_string(child) + "-3";
    const std::string live = "w-ctex.qcol.part-" + std::to_string(getpid()) + "-5";
    for (const std::string& name : {dead, live, std::string("notes.part-of-it")})
        ASSERT_TRUE(writeFile(cacheDir() + "/" + name, "x"));
    LoopbackHttpServer server(serving({}));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    EXPECT_EQ(cacheFiles(), (std::vector<std::string>{"notes.part-of-it", live}));
}

// A server that drips its reply holds a request no longer than the deadline from the environment.
TEST_F(CacheTest, RequestDeadlineComesFromTheEnvironment) {
    ScopedEnv deadline("OMVI_HTTP_DEADLINE", "1");
    std::vector<std::string> packets = {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"};
    for (int i = 0; i < 1000; ++i) packets.push_back("x");
    LoopbackHttpServer server(serving({{"//worlds/w/coarse-model.quad", Reply{packets, true}}}));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    testing::internal::CaptureStderr();
    std::future<osg::HeightField*> read =
        std::async(std::launch::async, [&cache] { return cache->getCoarseHeights(); });
    while (read.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) server.release();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read.get(), nullptr);
    EXPECT_TRUE(cacheFiles().empty());
    for (size_t i = 0; i < packets.size(); ++i) server.release();  // lets the server end its reply

    for (const char* variable : {"OMVI_HTTP_DEADLINE", "OMVI_HTTP_STALL", "OMVI_HTTP_MAX_BODY_MB"}) {
        for (const char* invalid : {"0", "-3", "abc", "12s", "", "99999"}) {
            ScopedEnv wrong(variable, invalid);
            testing::internal::CaptureStderr();
            cacheOn(server);
            EXPECT_EQ(countLinesStartingWith(testing::internal::GetCapturedStderr(),
                                             std::string("Warning : Ignored ") + variable + "='" + invalid + "'"),
                      1)
                << variable << invalid;
        }
    }
}

// Bodies beyond the cap of the environment leave nothing in the cache, not even a part file. (Layer documents and
// coarse files have no smaller cap of their own at the defaults.)
TEST_F(CacheTest, BodiesBeyondTheCapLeaveNothing) {
    ScopedEnv cap("OMVI_HTTP_MAX_BODY_MB", "1");
    const std::string head200 = "HTTP/1.1 200 OK\r\n";
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
    LoopbackHttpServer server(serving({
        {"//worlds/w/layers/roads/1000/l-500000-80000.xml",
         Reply{{head200 + "Transfer-Encoding: chunked\r\n\r\n", chunk}, false, false, {}, true}},
        {"//worlds/w/coarse-model.quad",
         Reply{{head200 + "Content-Length: 2147483647\r\n\r\n", std::string(1 << 16, 'q')}}},
    }));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cache->getLayer("roads", 1000, corner), "");
    EXPECT_EQ(cache->getCoarseHeights(), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOccurrences(err, "is longer than 1048576 bytes."), 2) << err;
    EXPECT_TRUE(cacheFiles().empty());
}

// A tile that a server holds does not hold the reads of another thread, such as the start-up's.
TEST_F(CacheTest, ReadsDoNotQueueBehindAHeldTile) {
    TempDir tree;
    ASSERT_TRUE(StorageFixture::write(tree.path()));
    const std::string coarsePath = std::string("//worlds/") + StorageFixture::world + "/coarse-model.quad";
    const std::string texturePath =
        std::string("//worlds/") + StorageFixture::world + "/texture/1000/8/t-1000-8-500000-80000.jpg";
    LoopbackHttpServer server(
        serving({
            {coarsePath, ok(readFile(tree.file(coarsePath.substr(2))))},
            {texturePath, Reply{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "0123456789"}, true}},
        }),
        LoopbackHttpServer::Connections::concurrent);
    registerTileReaderWriters();
    osg::ref_ptr<CacheStorage> cache = cacheOn(server, StorageFixture::world);
    testing::internal::CaptureStderr();
    std::future<osg::Image*> tile = std::async(std::launch::async, [&cache] {
        return cache->getTexture(StorageFixture::textureResol, StorageFixture::size, StorageFixture::corner);
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.requests().empty() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    osg::ref_ptr<osg::HeightField> coarse = cache->getCoarseHeights();
    EXPECT_TRUE(coarse.valid());
    EXPECT_EQ(tile.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    server.release();
    osg::ref_ptr<osg::Image> image = tile.get();  // not a JPEG: null
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(CacheTest, UnsafeCacheDirectoriesAreRefused) {
    TempDir elsewhere;
    const struct {
        const char* name;
        std::function<bool(const std::string& dir)> make;
        const char* error;
    } cases[] = {
        {"symlink", [&](const std::string& dir) { return symlink(elsewhere.path().c_str(), dir.c_str()) == 0; },
         "ERROR : Tmp dir path exists but is not a directory."},
        {"file", [](const std::string& dir) { return writeFile(dir, "x"); },
         "ERROR : Tmp dir path exists but is not a directory."},
        {"other owner",
         [](const std::string& dir) { return mkdir(dir.c_str(), 0700) == 0 && chown(dir.c_str(), 65534, 65534) == 0; },
         "ERROR : Tmp dir is not owned by the current user."},
    };
    LoopbackHttpServer server(serving({{"//images/a.png", ok("x")}}));
    for (const auto& c : cases) {
        std::filesystem::remove_all(cacheDir());
        if (!c.make(cacheDir())) {
            ASSERT_STREQ(c.name, "other owner");  // changing the owner needs root
            continue;
        }
        testing::internal::CaptureStderr();
        osg::ref_ptr<CacheStorage> cache = cacheOn(server);
        EXPECT_EQ(cache->getImage("a.png"), nullptr) << c.name;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(countLinesStartingWith(log, c.error), 1) << c.name << log;
        EXPECT_EQ(cache->getTempDirPath(), "") << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

// A link in place of a storage's folder is refused as the cache directory's own would be: nothing is fetched.
TEST_F(CacheTest, LinkInPlaceOfAStorageFolderIsRefused) {
    TempDir elsewhere;
    LoopbackHttpServer server(serving({{"//images/a.png", ok("x")}}));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), cache->getTempDirPath().c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cache->getImage("a.png"), nullptr);
    EXPECT_EQ(cache->getLayer("roads", 1000, corner), "");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLinesStartingWith(log, "ERROR : Tmp dir path exists but is not a directory."), 1) << log;
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST_F(CacheTest, MissingCacheDirectoryIsCreatedPrivate) {
    testing::internal::CaptureStderr();
    osg::ref_ptr<WorldStorage> s = WorldStorage::createFromURL("w", "http://localhost");
    // A first run is no fault: one Info line, no Warning and no blank line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Info : Created the cache directory " + cacheDir() + ".\n");
    EXPECT_TRUE(xpIsDirectory(cacheDir()));
    const std::string folder = dynamic_cast<CacheStorage*>(s.get())->getTempDirPath();
    EXPECT_EQ(folder, cacheDir() + "/" + CacheStorage::folderName("localhost", 80, "/"));
    EXPECT_FALSE(xpPathExists(folder)) << "made before anything was fetched";
    ASSERT_EQ(osgDB::Registry::instance()->getDataFilePathList().size(), 1u);
    EXPECT_EQ(osgDB::Registry::instance()->getDataFilePathList().front(), folder);
}

namespace {

// Writes a storage list file; its path.
std::string writeList(const TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    writeFile(path, text);
    return path;
}

}  // namespace

TEST(StorageList, FirstStorageWithTheOthersAsAlternatives) {
    TempDir dir;
    const std::string list = writeList(dir, "world.xml", storageListXml("2", {"/srv/a", "/srv/b", "/srv/c"}));
    osg::ref_ptr<WorldStorage> s = WorldStorage::createFromURL("w", list);
    EXPECT_EQ(s->getBasePath(), "/srv/a");
    EXPECT_EQ(s->getDefaultSchedPolicy(), 2);
    ASSERT_EQ(s->getAlternativeStoragesList().size(), 2u);
    EXPECT_EQ(s->getAlternativeStoragesList()[0]->getBasePath(), "/srv/b");
    EXPECT_EQ(s->getAlternativeStoragesList()[1]->getBasePath(), "/srv/c");
    for (const auto& alt : s->getAlternativeStoragesList()) {
        EXPECT_EQ(alt->getDefaultSchedPolicy(), 2);
        EXPECT_EQ(alt->getWorldName(), "w");
    }
}

TEST(StorageList, OnlyTheFirstURLOfAStorageCounts) {
    TempDir dir;
    const std::string list =
        writeList(dir, "l.xml",
                  "<storages policy=\"1\"><storage><url>/srv/a</url><url>/srv/b</url></storage><other/>"
                  "<storage/><storage><url>/srv/&amp;c</url></storage></storages>");
    testing::internal::CaptureStderr();
    osg::ref_ptr<WorldStorage> s = WorldStorage::createFromURL("w", list);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning : multiple URLs, only first used\n");
    EXPECT_EQ(s->getBasePath(), "/srv/a");
    ASSERT_EQ(s->getAlternativeStoragesList().size(), 1u);
    EXPECT_EQ(s->getAlternativeStoragesList()[0]->getBasePath(), "/srv/&c");
}

TEST(StorageList, InvalidPolicyIsAnError) {
    TempDir dir;
    for (const char* policy : {"abc", "", "99999999999"}) {
        const std::string list = writeList(dir, "l.xml", storageListXml(policy, {"/srv/a"}));
        testing::internal::CaptureStderr();
        osg::ref_ptr<WorldStorage> s = WorldStorage::createFromURL("w", list);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("ERROR : invalid policy: ") + policy + "\n");
        EXPECT_EQ(s->getDefaultSchedPolicy(), 0);
    }
}

TEST(StorageList, ListNamingItselfIsAnError) {
    TempDir dir;
    const std::string a = dir.file("a.xml"), b = dir.file("b.xml");
    writeList(dir, "a.xml", storageListXml("1", {a, "/srv/a"}));
    testing::internal::CaptureStderr();
    osg::ref_ptr<WorldStorage> s = WorldStorage::createFromURL("w", a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR : Storage list " + a + " names itself.\n");
    EXPECT_EQ(s->getBasePath(), "/srv/a");
    EXPECT_TRUE(s->getAlternativeStoragesList().empty());

    // Through another list, and by another spelling of the same file.
    writeList(dir, "a.xml", storageListXml("1", {b, "/srv/a"}));
    writeList(dir, "b.xml", storageListXml("3", {dir.path() + "/./a.xml", "/srv/b"}));
    testing::internal::CaptureStderr();
    s = WorldStorage::createFromURL("w", a);
    EXPECT_EQ(countLinesStartingWith(testing::internal::GetCapturedStderr(), "ERROR : Storage list"), 1);
    EXPECT_EQ(s->getBasePath(), "/srv/b");
    ASSERT_EQ(s->getAlternativeStoragesList().size(), 1u);
    EXPECT_EQ(s->getAlternativeStoragesList()[0]->getBasePath(), "/srv/a");
}

// Each list is read once: a list naming the next one twice, 21 deep, gives the world's storage once.
TEST(StorageList, ListNamedAgainIsReadOnce) {
    TempDir dir;
    const std::string top = writeListChain(dir.path(), "twice", 21, 2, "/srv/world");
    testing::internal::CaptureStderr();
    osg::ref_ptr<WorldStorage> s = WorldStorage::createFromURL("w", top);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s->getBasePath(), "/srv/world");
    EXPECT_TRUE(s->getAlternativeStoragesList().empty());
}

// A list named in a list is one entry there: its first storage, carrying the rest of that list as its own
// alternatives; every storage comes once, in file order, when the nesting is walked. The first storage a URL gives
// carries the policy of the list naming it.
TEST(StorageList, NestedListsAreEntriesCarryingTheirOwnAlternatives) {
    TempDir dir;
    const std::string b = writeList(dir, "b.xml", storageListXml("2", {"/srv/b", "/srv/c"}));
    const std::string c = writeList(dir, "c.xml", storageListXml("3", {b, "/srv/d", "/srv/e"}));
    const std::string a = writeList(dir, "a.xml", storageListXml("1", {"/srv/a", b, c, dir.path() + "/./b.xml"}));
    osg::ref_ptr<WorldStorage> s = WorldStorage::createFromURL("w", a);
    EXPECT_EQ(s->getBasePath(), "/srv/a");
    EXPECT_EQ(s->getDefaultSchedPolicy(), 1);
    const struct {
        const char* base;
        int policy;
        std::vector<std::string> carried;
    } entries[] = {{"/srv/b", 1, {"/srv/c"}}, {"/srv/d", 1, {"/srv/e"}}};
    const WorldStorage::StorageList& alternatives = s->getAlternativeStoragesList();
    ASSERT_EQ(alternatives.size(), std::size(entries));
    for (size_t i = 0; i < std::size(entries); ++i) {
        EXPECT_EQ(alternatives[i]->getBasePath(), entries[i].base) << i;
        EXPECT_EQ(alternatives[i]->getDefaultSchedPolicy(), entries[i].policy) << i;
        std::vector<std::string> carried;
        for (const auto& alt : alternatives[i]->getAlternativeStoragesList()) carried.push_back(alt->getBasePath());
        EXPECT_EQ(carried, entries[i].carried) << i;
    }
    const struct {
        const char* base;
        int policy;
    } all[] = {{"/srv/b", 1}, {"/srv/c", 2}, {"/srv/d", 1}, {"/srv/e", 3}};
    const WorldStorage::StorageList walked = s->getAllAlternatives();
    ASSERT_EQ(walked.size(), std::size(all));
    for (size_t i = 0; i < std::size(all); ++i) {
        EXPECT_EQ(walked[i]->getBasePath(), all[i].base) << i;
        EXPECT_EQ(walked[i]->getDefaultSchedPolicy(), all[i].policy) << i;
    }
}

namespace {

// A server storage that fills in one alternative of its own, to show whether a call reaches it.
class ServerWithAnAlternative : public HttpStorage {
public:
    explicit ServerWithAnAlternative(osg::ref_ptr<WorldStorage> alternative)
        : HttpStorage("w", "http://127.0.0.1:9/a"), alternative(std::move(alternative)) {}
    using HttpStorage::getAlternativeStoragesList;
    int getAlternativeStoragesList(StorageList& list) const override {
        list.push_back(alternative);
        return 1;
    }

private:
    osg::ref_ptr<WorldStorage> alternative;
};

}  // namespace

// The lists a server storage is named in: its cache carries the alternatives, the server storage behind it has none,
// and the cache passes a call to fill a list on to it.
TEST_F(CacheTest, AServersCachePassesTheAlternativesListToItsServerStorage) {
    const std::string list = temp.file("servers.xml");
    ASSERT_TRUE(writeFile(list, storageListXml("0", {"http://127.0.0.1:9/a", "http://127.0.0.1:9/b", "/srv/c"})));
    osg::ref_ptr<WorldStorage> s = WorldStorage::createFromURL("w", list);
    auto* cache = dynamic_cast<CacheStorage*>(s.get());
    ASSERT_NE(cache, nullptr);
    osg::ref_ptr<WorldStorage> before = new LocalStorage("w", "/srv/before");
    const WorldStorage::StorageList& carried = cache->getAlternativeStoragesList();
    ASSERT_EQ(carried.size(), 2u);
    EXPECT_EQ(carried[0]->getBasePath(), "/b");
    EXPECT_EQ(carried[1]->getBasePath(), "/srv/c");
    WorldStorage::StorageList filled = {before};
    EXPECT_EQ(cache->getAlternativeStoragesList(filled), 0);
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_EQ(filled[0], before);
    osg::ref_ptr<HttpStorage> server = new HttpStorage("w", "http://127.0.0.1:9/a");
    EXPECT_EQ(server->getAlternativeStoragesList(filled), 0);
    EXPECT_EQ(filled.size(), 1u);
    EXPECT_TRUE(server->getAlternativeStoragesList().empty());
    osg::ref_ptr<WorldStorage> own = new LocalStorage("w", "/srv/own");
    osg::ref_ptr<CacheStorage> passing = new CacheStorage(new ServerWithAnAlternative(own));
    EXPECT_EQ(passing->getAlternativeStoragesList(filled), 1);
    ASSERT_EQ(filled.size(), 2u);
    EXPECT_EQ(filled[1], own);
}

// A list nested deeper than the bound is not read: one ERROR names it, and the lists above it go on.
TEST(StorageList, ListsBeyondTheDepthBoundAreNotRead) {
    TempDir dir;
    const std::string deep = writeListChain(dir.path(), "deep", 40, 2, "/srv/deep");
    const std::string top = writeList(dir, "top.xml", storageListXml("0", {deep, "/srv/a"}));
    testing::internal::CaptureStderr();
    osg::ref_ptr<WorldStorage> s = WorldStorage::createFromURL("w", top);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR : Storage list " + dir.file("deep-31.xml") + " is nested deeper than 32 lists; not read.\n");
    EXPECT_EQ(s->getBasePath(), "/srv/a");
    EXPECT_TRUE(s->getAlternativeStoragesList().empty());
}

// Lists give at most 16 storages: one ERROR names the list whose URL lies beyond them.
TEST(StorageList, StoragesBeyondTheBoundAreNotMade) {
    TempDir dir;
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) ten.push_back("/srv/" + std::to_string(i));
    const std::string b = writeList(dir, "b.xml", storageListXml("0", ten));
    const std::string c = writeList(dir, "c.xml", storageListXml("0", ten));
    const std::string a = writeList(dir, "a.xml", storageListXml("0", {b, c, "/srv/after"}));
    testing::internal::CaptureStderr();
    osg::ref_ptr<WorldStorage> s = WorldStorage::createFromURL("w", a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR : Storage list " + c + " names more than 16 storages; the rest are not used.\n");
    // The nine others of b, then c's first carrying c's next five.
    ASSERT_EQ(s->getAlternativeStoragesList().size(), 10u);
    EXPECT_EQ(s->getAlternativeStoragesList().back()->getAlternativeStoragesList().size(), 5u);
    ASSERT_EQ(s->getAllAlternatives().size(), 15u);
    EXPECT_EQ(s->getAllAlternatives().back()->getBasePath(), "/srv/5");
}

// 100,000 server URLs: the first 16 become storages, the rest cost nothing.
TEST_F(CacheTest, ServerStoragesBeyondTheBoundAreNotMade) {
    std::vector<std::string> urls;
    for (int i = 0; i < 100000; ++i) urls.push_back("http://127.0.0.1:9/s" + std::to_string(i));
    const std::string list = temp.file("servers.xml");
    ASSERT_TRUE(writeFile(list, storageListXml("0", urls)));
    testing::internal::CaptureStderr();
    osg::ref_ptr<WorldStorage> s = WorldStorage::createFromURL("w", list);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 1) << log;
    EXPECT_EQ(countOccurrences(
                  log, "ERROR : Storage list " + list + " names more than 16 storages; the rest are not used.\n"),
              1)
        << log;
    EXPECT_NE(dynamic_cast<CacheStorage*>(s.get()), nullptr);
    ASSERT_EQ(s->getAlternativeStoragesList().size(), 15u);
    EXPECT_EQ(s->getAlternativeStoragesList().back()->getBasePath(), "/s15");
}

TEST(StorageListDeathTest, FatalLists) {
    // Forked at the statement, so the folder is this process's to remove (a re-run child would leave its own).
    testing::FLAGS_gtest_death_test_style = "fast";
    TempDir dir;
    const struct {
        std::string content;
        std::string message;
    } cases[] = {
        {storageListXml("1", {}), "FATAL : No storages found!"},
        {"<storage policy=\"1\"><storage><url>/a</url></storage></storage>", "FATAL : root node is not storages"},
        {"<storages policy=\"1\"><storage><url>/a</url>", "FATAL : can't parse .*/bad.xml"},
    };
    for (const auto& c : cases) {
        const std::string list = writeList(dir, "bad.xml", c.content);
        EXPECT_EXIT(WorldStorage::createFromURL("w", list), testing::ExitedWithCode(256 - 42), c.message) << c.content;
    }
    EXPECT_EXIT(WorldStorage::createFromURL("w", dir.file("missing.xml")), testing::ExitedWithCode(256 - 42),
                "FATAL : can't parse");
    writeList(dir, "self.xml", storageListXml("1", {dir.file("self.xml")}));
    EXPECT_EXIT(WorldStorage::createFromURL("w", dir.file("self.xml")), testing::ExitedWithCode(256 - 42),
                "names itself.\n(.|\n)*FATAL : No storages found!");
}

// The deep lists of the hostile storages: nothing below the bound gives a storage, so the process ends as for a
// list without storages, after one ERROR naming the first list not read (never by overflowing the stack).
TEST(StorageListDeathTest, DeepChainsEndAsListsWithoutStorages) {
    // Forked at the statement: the lists are written once, and removed by this process.
    testing::FLAGS_gtest_death_test_style = "fast";
    const struct { int lists, times; } cases[] = {{40, 2}, {50000, 1}};
    for (const auto& c : cases) {
        TempDir dir;
        const std::string top = writeListChain(dir.path(), "chain", c.lists, c.times, "/srv/world");
        ASSERT_FALSE(top.empty());
        EXPECT_EXIT(WorldStorage::createFromURL("w", top), testing::ExitedWithCode(256 - 42),
                    "^ERROR : Storage list [^\n]*/chain-32.xml is nested deeper than 32 lists; not read.\n"
                    "FATAL : No storages found!\n$")
            << c.lists;
    }
}

namespace {

// The bytes of the regular files under dir but the cache's ledger of their total.
int64_t bytesUnder(const std::string& dir) {
    int64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != CacheLedger::fileName)
            total += static_cast<int64_t>(entry.file_size());
    return total;
}

std::string layerPath(int x) { return "//worlds/w/layers/roads/1000/l-" + std::to_string(x) + "-80000.xml"; }

}  // namespace

// Each kind of file is kept only up to what it can be: a height tile or coarse file the length its header implies, a
// texture tile what its resolution allows, a layer document and a model their settings; one byte more is refused.
TEST_F(CacheTest, EachKindOfFileIsCappedAtWhatItCanBe) {
    constexpr int64_t mebibyte = int64_t{1} << 20;
    ScopedEnv layerCap("OMVI_HTTP_MAX_LAYER_MB", "1");
    ScopedEnv modelCap("OMVI_HTTP_MAX_MODEL_MB", "2");
    registerTileReaderWriters();
    const std::string tile = quadFileBytes(1000, 3, 500000, 80000, [](int, int) { return 1.0f; });
    const std::string coarse = quadFileBytes(2000, 2, 500000, 80000, [](int, int) { return 1.0f; });
    const std::string texturePath = "//worlds/w/texture/1000/8/t-1000-8-500000-80000.jpg";
    // Resolution 8 with its border: 10 x 10 texels of four bytes, and 64 KiB of headers.
    const int64_t textureCap = 4 * 10 * 10 + (int64_t{64} << 10);
    const struct Case {
        const char* name;
        std::string path;
        std::string fits;  // a body that is kept; empty: none is tried
        int64_t capBytes;  // the longest body; -1: fits plus padding is refused after it arrived
        std::function<bool(CacheStorage&)> fetch;
    } cases[] = {
        {"height tile", "//worlds/w/3d/1000/3/q-1000-3-500000-80000.quad", tile, static_cast<int64_t>(tile.size()),
         [](CacheStorage& s) { return osg::ref_ptr<osg::HeightField>(s.getQuad(3, 1000, corner)).valid(); }},
        {"coarse heights", "//worlds/w/coarse-model.quad", coarse, -1,
         [](CacheStorage& s) { return osg::ref_ptr<osg::HeightField>(s.getCoarseHeights()).valid(); }},
        {"texture tile", texturePath, "", textureCap,
         [](CacheStorage& s) { return osg::ref_ptr<osg::Image>(s.getTexture(8, 1000, corner)).valid(); }},
        {"layer document", layerPath(500000), std::string(mebibyte, 'l'), mebibyte,
         [](CacheStorage& s) { return !s.getLayer("roads", 1000, corner).empty(); }},
        {"model texture", "//models/t.png", std::string(2 * mebibyte, 'm'), 2 * mebibyte,
         [](CacheStorage& s) {
             s.getModelTexture("t.png");
             return xpIsFile(s.buildCFNameData("t.png"));
         }},
    };
    for (const Case& c : cases) {
        for (const bool padded : {false, true}) {
            if (!padded && c.fits.empty()) continue;
            TempDir run;
            ScopedEnv cacheUnder("TEMP", run.path());
            std::string body = c.fits;
            if (padded) body = c.capBytes < 0 ? c.fits + "pad" : std::string(c.capBytes + 1, 'p');
            LoopbackHttpServer server(serving({{c.path, ok(body)}}));
            osg::ref_ptr<CacheStorage> cache = cacheOn(server);
            testing::internal::CaptureStderr();
            EXPECT_EQ(c.fetch(*cache), !padded) << c.name << (padded ? " padded" : "");
            const std::string log = testing::internal::GetCapturedStderr();
            if (padded) {
                const std::string refusal =
                    c.capBytes < 0 ? "Warning : The tile file '" + c.path + "' is longer than its header implies."
                                   : "Warning : The body of '" + c.path + "' is longer than " +
                                         std::to_string(c.capBytes) + " bytes.";
                EXPECT_EQ(countLinesStartingWith(log, refusal), 1) << c.name << "\n" << log;
                EXPECT_EQ(bytesUnder(run.file("omvi-cache")), 0) << c.name;
            }
        }
    }
}

// A long flight over a server that pads every layer document to nearly its cap: the cache never holds more than its
// bound, the files used longest ago go first (a file in use stays), and files of an earlier run count.
TEST_F(CacheTest, TotalSizeStaysUnderItsBoundOnALongFlight) {
    constexpr int64_t mebibyte = int64_t{1} << 20;
    constexpr int64_t bound = 3 * mebibyte;
    ScopedEnv total("OMVI_CACHE_MAX_MB", "3");
    ScopedEnv layerCap("OMVI_HTTP_MAX_LAYER_MB", "1");
    const std::string padded(mebibyte - 1024, 'x');
    LoopbackHttpServer server([&padded](const std::string&) { return ok(padded); });
    // An earlier run left more than the bound.
    const std::string folder = cacheDir() + "/" + CacheStorage::folderName("127.0.0.1", server.port(), "/");
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(cacheDir(), std::filesystem::perms::owner_all);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(writeFile(folder + "/old-" + std::to_string(i), padded));

    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    const std::string kept = cache->getLayer("roads", 1000, {100000, 80000});
    ASSERT_FALSE(kept.empty());
    constexpr int flight = 40;
    for (int km = 0; km < flight; ++km) {
        const Coords::GaussKr at{500000.0 + 1000 * km, 80000};
        const std::string file = cache->getLayer("roads", 1000, at);
        ASSERT_FALSE(file.empty()) << km;
        EXPECT_TRUE(xpIsFile(file)) << km;
        EXPECT_LE(bytesUnder(cacheDir()), bound) << km;
        // The tile under the camera is read on every pass.
        EXPECT_EQ(cache->getLayer("roads", 1000, {100000, 80000}), kept);
    }
    EXPECT_TRUE(xpIsFile(kept));
    const std::vector<std::string> requests = server.requests();
    EXPECT_EQ(
        std::count_if(requests.begin(), requests.end(),
                      [](const std::string& r) { return LoopbackHttpServer::requestPath(r) == layerPath(100000); }),
        1);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(xpPathExists(folder + "/old-" + std::to_string(i))) << i;
}

namespace {

// Writes as a file system of capacity bytes holding everything under root would: a write that would take the files
// there beyond it writes what fits and the next fails with ENOSPC, as a small disk does.
HttpFileWriter::WriteFunction smallDisk(const std::string& root, int64_t capacity) {
    return [root, capacity](int fd, const void* data, size_t size) -> long {
        int64_t used = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file()) used += static_cast<int64_t>(entry.file_size());
        const int64_t room = capacity - used;
        if (room <= 0) {
            errno = ENOSPC;
            return -1;
        }
        return xpWrite(fd, data, std::min(size, static_cast<size_t>(room)));
    };
}

// A cache storage of the server that writes its files through write.
osg::ref_ptr<CacheStorage> cacheWriting(const LoopbackHttpServer& server, HttpFileWriter::WriteFunction write) {
    osg::ref_ptr<CacheStorage> cache =
        new CacheStorage(new HttpStorage("w", "http://127.0.0.1:" + std::to_string(server.port())), std::move(write));
    cache->initTempDirectory();
    return cache;
}

}  // namespace

// With the cache on a disk smaller than its bound, a file that finds the disk full takes the place of the oldest
// cached files: each layer document of a long flight (random sizes from a printed seed) arrives whole, with no error,
// and the cache never holds more than the disk.
TEST_F(CacheTest, AFullDiskGivesUpTheOldestCachedFiles) {
    constexpr int64_t kibibyte = 1024, mebibyte = 1024 * kibibyte;
    constexpr int64_t disk = 12 * mebibyte;
    const unsigned seed = testSeed();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> size(64 * kibibyte, 2 * mebibyte);
    constexpr int flight = 40;
    std::map<std::string, Reply> replies;
    std::vector<std::string> bodies;
    for (int km = 0; km < flight; ++km) {
        bodies.push_back(std::string(static_cast<size_t>(size(random)), static_cast<char>('a' + km % 26)));
        replies[layerPath(500000 + 1000 * km)] = ok(bodies.back());
    }
    LoopbackHttpServer server(serving(replies));
    testing::internal::CaptureStderr();
    osg::ref_ptr<CacheStorage> cache = cacheWriting(server, smallDisk(cacheDir(), disk));
    for (int km = 0; km < flight; ++km) {
        const std::string file = cache->getLayer("roads", 1000, {500000.0 + 1000 * km, 80000});
        ASSERT_FALSE(file.empty()) << "seed " << seed << " km " << km;
        EXPECT_EQ(readFile(file), bodies[km]) << "seed " << seed << " km " << km;
        EXPECT_LE(bytesUnder(cacheDir()), disk) << "seed " << seed << " km " << km;
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 0) << log;
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(flight));
}

// A start on a disk that a cache cannot free (full of other files) says so once, naming the cache folder, however
// many files fail; nothing half-written stays.
TEST_F(CacheTest, ADiskFullOfOtherFilesIsSaidOnce) {
    LoopbackHttpServer server([](const std::string&) { return ok(std::string(4096, 'x')); });
    const auto full = [](int, const void*, size_t) -> long {
        errno = ENOSPC;
        return -1;
    };
    testing::internal::CaptureStderr();
    osg::ref_ptr<CacheStorage> cache = cacheWriting(server, full);
    EXPECT_EQ(cache->getCoarseHeights(), nullptr);
    EXPECT_EQ(cache->getCoarseTexture(), nullptr);
    for (int km = 0; km < 5; ++km) EXPECT_EQ(cache->getLayer("roads", 1000, {500000.0 + 1000 * km, 80000}), "");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLinesStartingWith(log, "ERROR : The disk holding the cache folder '" + cacheDir() + "' is full: '" +
                                              cache->getCoarseHeightsPath() + "' cannot be stored"),
              1)
        << log;
    EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 1) << log;
    EXPECT_EQ(bytesUnder(cacheDir()), 0);
}

namespace {

// Runs an action when the scene library is first asked to read a file of that name, before any plug-in reads it.
class BeforeFirstRead : public osgDB::ReaderWriter {
public:
    BeforeFirstRead(std::string fileName, std::function<void()> action)
        : fileName(std::move(fileName)), action(std::move(action)) {}
    bool acceptsExtension(const std::string&) const override { return true; }
    ReadResult readImage(const std::string& file, const osgDB::Options*) const override {
        if (!done && osgDB::getSimpleFileName(file) == fileName) {
            done = true;
            action();
        }
        return ReadResult::FILE_NOT_HANDLED;
    }

private:
    std::string fileName;
    std::function<void()> action;
    mutable bool done = false;
};

}  // namespace

// Another viewer on the same cache removes a sound file that this one has just fetched and not yet read, to keep
// the cache's bound: the file is fetched again and read, and nothing calls it undecodable.
TEST_F(CacheTest, AFileRemovedBetweenFetchAndReadIsFetchedAgain) {
    const std::string png = imageBytes("png", 8, 8);
    LoopbackHttpServer server(serving({{"//images/a.png", ok(png)}}));
    osg::ref_ptr<CacheStorage> cache = cacheOn(server);
    const std::string cached = cache->buildCFNameData("a.png");
    osg::ref_ptr<BeforeFirstRead> otherViewer = new BeforeFirstRead("a.png", [&] {
        CacheBudget other(cacheDir(), CacheLimits().totalBytes);
        other.remove(cached);
    });
    osgDB::Registry::ReaderWriterList& readers = osgDB::Registry::instance()->getReaderWriterList();
    readers.insert(readers.begin(), otherViewer);
    testing::internal::CaptureStderr();
    osg::ref_ptr<osg::Image> image = cache->getImage("a.png");
    const std::string log = testing::internal::GetCapturedStderr();
    osgDB::Registry::instance()->removeReaderWriter(otherViewer.get());
    ASSERT_NE(image, nullptr) << log;
    EXPECT_EQ(image->s(), 8);
    EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 0) << log;
    EXPECT_EQ(countLinesStartingWith(log, "Warning"), 0) << log;
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(xpIsFile(cached));
}

// A local storage's font is its own "fonts/" folder's, as a server's is, whatever the data-file search path holds
// and wherever the viewer was started; without it there, the search path and the current folder still give one.
TEST(LocalStorage, FontFromTheStoragesOwnFolderWhereverTheViewerStarts) {
    const std::string serif = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";
    const std::string sans = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
    TempDir storage, other, elsewhere;
    ASSERT_TRUE(std::filesystem::create_directory(storage.file("fonts")));
    ASSERT_TRUE(std::filesystem::create_directory(other.file("fonts")));
    std::filesystem::copy_file(serif, storage.file("fonts/times.ttf"));
    std::filesystem::copy_file(sans, other.file("fonts/times.ttf"));
    const osgDB::FilePathList savedPath = osgDB::getDataFilePathList();
    const std::filesystem::path savedFolder = std::filesystem::current_path();
    const struct {
        const char* name;
        std::string searchPath;  // empty: none
        std::string folder;      // the current folder
        bool ownFont;            // the storage has its font
        std::string want;        // the font file read; empty: none
    } cases[] = {
        {"no search path, started elsewhere", "", elsewhere.path(), true, storage.file("fonts/times.ttf")},
        {"another storage's font on the search path", other.path(), other.path(), true,
         storage.file("fonts/times.ttf")},
        {"the storage on the search path", storage.path(), elsewhere.path(), true, storage.file("fonts/times.ttf")},
        {"none of its own, one on the search path", other.path(), elsewhere.path(), false,
         other.file("fonts/times.ttf")},
        {"none of its own, one in the current folder", "", other.path(), false, other.file("fonts/times.ttf")},
        {"none anywhere", "", elsewhere.path(), false, ""},
    };
    for (const auto& c : cases) {
        if (!c.ownFont) std::filesystem::remove(storage.file("fonts/times.ttf"));
        osgDB::Registry::instance()->setDataFilePathList(c.searchPath);
        std::filesystem::current_path(c.folder);
        osg::ref_ptr<WorldStorage> s = localStorage(storage.path());
        osg::ref_ptr<osgText::Font> font = s->getFont("times.ttf");
        std::filesystem::current_path(savedFolder);
        if (c.want.empty()) {
            EXPECT_EQ(font, nullptr) << c.name;
        } else {
            ASSERT_NE(font, nullptr) << c.name;
            EXPECT_EQ(std::filesystem::absolute(font->getFileName()).string(), c.want) << c.name;
        }
    }
    osgDB::Registry::instance()->setDataFilePathList(savedPath);
}
