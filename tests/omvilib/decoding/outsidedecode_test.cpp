// Files that pass the cheap checks and still crash, hang or exhaust the scene library's decoders, read as the
// storages and imports read them once the decoding helpers are installed: each costs only that file, with one
// ERROR naming it, and is not decoded again at once; this process stays small.
#include "omvilib/decoding/outsidedecode.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "support/decoder_inputs.h"
#include "support/hostile_images.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace {

// The test process, helpers aside, reads no large file.
constexpr long peakMemoryLimitKb = 1536L * 1024;

class OutsideDecode : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Tighter than the viewer's, so that the bombs end soon.
        DecodeLimits limits;
        limits.memoryBytes = 256 * DecodeLimits::megabyte;
        limits.cpuSeconds = 5;
        limits.wallSeconds = 10;
        installDecodePool(
            std::make_unique<DecodePool>(std::vector<std::string>{builtProgram("omvidecode")}, 2, limits));
    }
    static long peakKb() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }
    TempDir dir;
};

}  // namespace

TEST_F(OutsideDecode, HostileImagesCostOnlyTheirFile) {
    static constexpr ImageLimit tileTexture{258, 258};
    // The TGA reader reads past the short runs: a sanitizer ends the helper, a plain build may decode the image
    // without harm, and it is then as large as the limit allows.
    static constexpr bool readsPastItsData = true;
    const struct {
        const char* name;
        std::string bytes;
        ImageLimit limit;
        bool mayDecode;
    } cases[] = {
        {"bomb.jpg", jpegHidingItsFrame(30000), ImageLimit(), false},
        {"hidden.jpg", jpegHidingItsFrame(4000), tileTexture, false},
        {"short.tga", tgaWithShortRuns(), ImageLimit(), readsPastItsData},
        {"smoke.rgb", rgbWithOverflowingRuns(), ImageLimit(), false},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(writeFile(path, c.bytes));
        testing::internal::CaptureStderr();
        const osg::ref_ptr<osg::Image> image = decodeOutsideImage(path, c.limit);
        // Asked for again, as each building asks for the smoke image: the failure is remembered.
        const osg::ref_ptr<osg::Image> again = decodeOutsideImage(path, c.limit);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.mayDecode && image.valid()) {
            EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 0) << c.name << "\n" << err;
            EXPECT_LE(image->s(), c.limit.width) << c.name;
            EXPECT_LE(image->t(), c.limit.height) << c.name;
            continue;
        }
        EXPECT_FALSE(image.valid()) << c.name;
        EXPECT_FALSE(again.valid()) << c.name;
        EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 1) << c.name << "\n" << err;
        EXPECT_EQ(countOccurrences(err, "'" + path + "'"), 1) << c.name << "\n" << err;
    }
    EXPECT_LT(peakKb(), peakMemoryLimitKb);
}

TEST_F(OutsideDecode, HostileModelsCostOnlyTheirFile) {
    for (const HostileModelCase& c : hostileModels()) {
        TempDir folder;
        for (const auto& [name, bytes] : c.files) ASSERT_TRUE(writeFile(folder.file(name), bytes)) << c.what;
        const std::string path = folder.file(c.model);
        testing::internal::CaptureStderr();
        const osg::ref_ptr<osg::Node> model = decodeOutsideModel(path);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.mayDecode && model.valid()) {
            EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 0) << c.what << "\n" << err;
            continue;
        }
        EXPECT_FALSE(model.valid()) << c.what;
        // The helper says why, or the nested file it refused names the model.
        EXPECT_EQ(countLinesStartingWith(err, "ERROR"), 1) << c.what << "\n" << err;
        EXPECT_EQ(countOccurrences(err, "'" + path + "'"), 1) << c.what << "\n" << err;
    }
    EXPECT_LT(peakKb(), peakMemoryLimitKb);
}

TEST_F(OutsideDecode, HostileShapefilesCostOnlyTheirFile) {
    int n = 0;
    for (const auto& [what, bytes] : hostileShapefiles()) {
        const std::string path = dir.file("shapes" + std::to_string(n++) + ".shp");
        ASSERT_TRUE(writeFile(path, bytes));
        testing::internal::CaptureStderr();
        const osg::ref_ptr<osg::Node> shapes = decodeOutsideShapes(path);
        const std::string err = testing::internal::GetCapturedStderr();
        // A reader that gives up on the shape gives an empty model, which the import refuses.
        EXPECT_TRUE(!shapes.valid() || !shapes->getBound().valid()) << what;
        if (!shapes.valid())
            EXPECT_EQ(countOccurrences(err, "Cannot read file '" + path + "': "), 1) << what << "\n" << err;
    }
    EXPECT_LT(peakKb(), peakMemoryLimitKb);
}

// An OBJ model's material library is opened by its reader itself: only a regular file beside the model is opened.
TEST_F(OutsideDecode, ObjMaterialLibrariesStayBesideTheModel) {
    const std::string fifo = dir.file("pipe.mtl");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string library, reason;
    } cases[] = {{"/etc/passwd", "absolute names are not read"},
                 {"/dev/zero", "absolute names are not read"},
                 {"/dev/urandom", "absolute names are not read"},
                 {"../outside.mtl", "it leaves the folder of the file that names it"},
                 {"pipe.mtl", "it is no regular file"}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = dir.file("model" + std::to_string(n++) + ".obj");
        ASSERT_TRUE(writeFile(path, objNamingMaterials(c.library)));
        testing::internal::CaptureStderr();
        const osg::ref_ptr<osg::Node> model = decodeOutsideModel(path);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(model.valid()) << c.library << "\n" << err;
        EXPECT_EQ(countOccurrences(err, "Refused file '" + c.library + "' named in '" + path + "': " + c.reason), 1)
            << c.library << "\n"
            << err;
        EXPECT_EQ(countOccurrences(err, "root:"), 0) << err;
    }
}

TEST_F(OutsideDecode, GoodFilesStillDecode) {
    const std::string image = dir.file("good.png");
    ASSERT_TRUE(writeFile(image, imageBytes("png", 6, 4)));
    const osg::ref_ptr<osg::Image> decoded = decodeOutsideImage(image);
    ASSERT_TRUE(decoded.valid());
    EXPECT_EQ(decoded->s(), 6);
    EXPECT_EQ(decoded->t(), 4);
    EXPECT_EQ(decoded->getFileName(), image);
    const std::string model = dir.file("good.obj");
    ASSERT_TRUE(writeFile(model, objNamingMaterials("good.mtl")));
    ASSERT_TRUE(writeFile(dir.file("good.mtl"), "newmtl red\nKd 1 0 0\n"));
    EXPECT_TRUE(decodeOutsideModel(model).valid());
}

// A helper that is not there, or cannot be run, is named once at start: otherwise only each file's failure says so.
TEST_F(OutsideDecode, AnUnusableHelperIsNamedOnce) {
    const std::string plain = dir.file("omvidecode"), folder = dir.file("folder");
    ASSERT_TRUE(writeFile(plain, "#!/bin/sh\n"));
    ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const struct {
        std::string path;
        bool usable;
    } cases[] = {{dir.file("missing"), false}, {plain, false}, {folder, false}, {builtProgram("omvidecode"), true}};
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(checkDecodeHelper(c.path), c.usable) << c.path;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, c.usable ? ""
                                : "ERROR : The decoding helper " + c.path +
                                      " is missing or cannot be run: no image, model or shapefile from outside "
                                      "will be decoded.\n");
    }
}
