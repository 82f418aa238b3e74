// The pool of decoding helpers: the real helper decodes images and models; a helper that crashes, runs past its
// time, memory or output, or answers nonsense costs that one file and is replaced for the next.
#include "omvilib/decoding/decodepool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "omvilib/base/jobprogress.h"
#include "omvilib/decoding/readerallowlist.h"
#include "support/decode_helpers.h"
#include "support/hostile_images.h"
#include "support/hostile_model.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/wait_until.h"

namespace {

// Command line for the built helper program, which the pool runs as each helper process.
std::vector<std::string> realHelper() { return {builtProgram("omvidecode")}; }

// An image request with the default ImageLimit, which the small images here stay within.
DecodeRequest imageRequest(const std::string& path) { return DecodeRequest{DecodeKind::image, path, ImageLimit()}; }

}  // namespace

// In each of five formats, the helper's pixels must match what readAllowedImageFile decodes in
// this process, both byte for byte and in pixel format. The pool allows two helpers, but only one
// starts because requests arrive one at a time.
TEST(DecodePool, RealHelperGivesTheImagesPixels) {
    TempDir dir;
    const struct {
        const char* extension;
        int width, height;
    } cases[] = {{"png", 7, 3}, {"bmp", 5, 9}, {"tga", 16, 1}, {"rgb", 4, 4}, {"tif", 3, 5}};
    DecodePool pool(realHelper(), 2);
    for (const auto& c : cases) {
        const std::string path = dir.file(std::string("image.") + c.extension);
        ASSERT_TRUE(writeFile(path, imageBytes(c.extension, c.width, c.height)));
        const osg::ref_ptr<osg::Image> here = readAllowedImageFile(path);
        ASSERT_TRUE(here.valid()) << c.extension;
        const DecodeReply reply = pool.decode(imageRequest(path));
        ASSERT_TRUE(reply.decoded) << c.extension << ": " << reply.error;
        ASSERT_TRUE(reply.image.valid());
        EXPECT_EQ(reply.image->s(), c.width) << c.extension;
        EXPECT_EQ(reply.image->t(), c.height) << c.extension;
        EXPECT_EQ(reply.image->getPixelFormat(), here->getPixelFormat()) << c.extension;
        ASSERT_EQ(reply.image->getTotalSizeInBytes(), here->getTotalSizeInBytes()) << c.extension;
        EXPECT_EQ(0, std::memcmp(reply.image->data(), here->data(), here->getTotalSizeInBytes())) << c.extension;
    }
    EXPECT_EQ(pool.startedHelpers(), 1);
}

// Pixels cross in the memory shared with the helper where they fit it, otherwise on the reply pipe: either way the
// image is the one decoded here.
TEST(DecodePool, ImagesComeBackAlikeWhetherTheyFitTheSharedMemoryOrNot) {
    // With 0 shared bytes every image crosses on the pipe. With 4096 the 1 by 1 image fits and the
    // 300 by 200 one, at least 60000 bytes, does not. The default size is the third case.
    TempDir dir;
    const struct { int width, height; } images[] = {{1, 1}, {16, 16}, {64, 64}, {300, 200}};
    for (const int64_t sharedBytes : {int64_t{0}, int64_t{4096}, DecodeLimits().sharedPixelBytes}) {
        DecodeLimits limits;
        limits.sharedPixelBytes = sharedBytes;
        DecodePool pool(realHelper(), 1, limits);
        for (const auto& i : images) {
            const std::string path = dir.file("image-" + std::to_string(i.width) + ".png");
            ASSERT_TRUE(writeFile(path, imageBytes("png", i.width, i.height)));
            const osg::ref_ptr<osg::Image> here = readAllowedImageFile(path);
            ASSERT_TRUE(here.valid());
            const DecodeReply reply = pool.decode(imageRequest(path));
            ASSERT_TRUE(reply.decoded && reply.image.valid()) << sharedBytes << " " << i.width << ": " << reply.error;
            ASSERT_EQ(reply.image->getTotalSizeInBytes(), here->getTotalSizeInBytes()) << sharedBytes << " " << i.width;
            EXPECT_EQ(0, std::memcmp(reply.image->data(), here->data(), here->getTotalSizeInBytes()))
                << sharedBytes << " " << i.width;
        }
        // One helper serves all four images, so either path leaves it usable for the next request.
        EXPECT_EQ(pool.startedHelpers(), 1) << sharedBytes;
    }
}

// The shared memory keeps its size whatever a helper does to it: a helper that could shrink it would end the pool's
// copy of its pixels with a bus error.
TEST(DecodePool, AHelperCannotShrinkTheSharedMemory) {
    // The script tries to shrink descriptor 3, the shared memory as this check treats it, to 0 and
    // then to 4096 bytes, exiting with 9 if either succeeds. A successful decode therefore shows
    // both attempts were refused before the real helper ran with the same arguments.
    TempDir dir;
    const std::string path = dir.file("image.png");
    ASSERT_TRUE(writeFile(path, imageBytes("png", 64, 64)));
    const std::string script =
        "for size in 0 4096; do if truncate -s $size /proc/self/fd/3; then exit 9; fi; done; exec " +
        builtProgram("omvidecode") + " \"$@\"";
    DecodePool pool(scriptHelper(script), 1);
    const DecodeReply reply = pool.decode(imageRequest(path));
    ASSERT_TRUE(reply.decoded) << reply.error;
    const osg::ref_ptr<osg::Image> here = readAllowedImageFile(path);
    ASSERT_EQ(reply.image->getTotalSizeInBytes(), here->getTotalSizeInBytes());
    EXPECT_EQ(0, std::memcmp(reply.image->data(), here->data(), here->getTotalSizeInBytes()));
}

// The 40 by 2 image exceeds the 32 by 32 cap, and the helper itself refuses it. It gives one ERROR
// log entry naming the path and the declared size.
TEST(DecodePool, RealHelperRefusesAnImageBeyondTheLimitWithTheReason) {
    TempDir dir;
    const std::string path = dir.file("wide.png");
    ASSERT_TRUE(writeFile(path, imageBytes("png", 40, 2)));
    DecodePool pool(realHelper(), 1);
    const DecodeReply reply = pool.decode(DecodeRequest{DecodeKind::image, path, ImageLimit{32, 32}});
    EXPECT_FALSE(reply.decoded);
    ASSERT_EQ(reply.log.size(), 1u);
    EXPECT_EQ(reply.log[0].first, LOG_ERROR);
    EXPECT_NE(reply.log[0].second.find("Refused file '" + path + "': it declares 40 x 2 pixels"), std::string::npos)
        << reply.log[0].second;
}

// The model uses the texture directly and through a child file. The reply carries neither a proxy
// node nor the texture's path, and each image in modelImages equals the texture decoded here.
TEST(DecodePool, RealHelperSendsModelsWithTheirTexturesAsPixels) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("tex.png"), pngBytes()));
    ASSERT_TRUE(writeFile(dir.file("child.osg"), osgTextModel({"tex.png"})));
    ASSERT_TRUE(writeFile(dir.file("model.osg"), osgTextModel({"tex.png"}, {"child.osg"})));
    DecodePool pool(realHelper(), 1);
    const DecodeReply reply = pool.decode(DecodeRequest{DecodeKind::model, dir.file("model.osg"), ImageLimit()});
    ASSERT_TRUE(reply.decoded) << reply.error;
    EXPECT_GT(reply.model.size(), 0u);
    // The bytes are the scene library's binary format naming its images, which come as pixels beside it: nothing
    // names a file.
    EXPECT_EQ(reply.model.find("osg::ProxyNode"), std::string::npos);
    EXPECT_EQ(reply.model.find(dir.file("tex.png")), std::string::npos);
    const osg::ref_ptr<osg::Image> texture = readAllowedImageFile(dir.file("tex.png"));
    ASSERT_TRUE(texture.valid());
    ASSERT_FALSE(reply.modelImages.empty());
    for (const osg::ref_ptr<osg::Image>& image : reply.modelImages) {
        ASSERT_EQ(image->getTotalSizeInBytes(), texture->getTotalSizeInBytes());
        EXPECT_EQ(0, std::memcmp(image->data(), texture->data(), texture->getTotalSizeInBytes()));
    }
}

// On its first run each script finds no marker, leaves one, and fails in its own way. The second
// request starts a new helper that finds the marker and runs the real one, so exactly two helpers
// start. A helper that exits 0 after a partial reply is reported by its exit status. The nonsense
// reply is reported as no reply rather than as a timeout, even though its helper goes on sleeping.
TEST(DecodePool, AFailingHelperCostsOneFileAndIsReplaced) {
    TempDir dir;
    const std::string path = dir.file("image.png");
    ASSERT_TRUE(writeFile(path, imageBytes("png", 2, 2)));
    // Time enough for the helpers that must pass another limit first, on a loaded machine.
    static constexpr double generousSeconds = 60, shortSeconds = 2;
    const std::string helper = builtProgram("omvidecode");
    // Each script fails its first request, then runs the real helper.
    const struct {
        const char* name;
        std::string failure;
        const char* error;
        double wallSeconds = generousSeconds;
    } cases[] = {
        {"crash", "kill -SEGV $$", "its decoding helper crashed (Segmentation fault)"},
        {"exit", "exit 3", "its decoding helper ended with status 3"},
        {"timeout", "exec sleep 600", "its decoding helper took longer than 2 s", shortSeconds},
        {"memory", "exec tail /dev/zero", "its decoding helper needed more than 64 MB of memory"},
        {"output", "cat /dev/zero >&2", "its decoding helper wrote more than 1 MB of output"},
        {"nonsense", "printf 'OMVD nonsense'; exec sleep 600", "its decoding helper gave no reply (it is no reply)"},
        {"cut", "printf 'DVMO'; exit 0", "its decoding helper ended with status 0"},
    };
    for (const auto& c : cases) {
        const std::string marker = dir.file(std::string(c.name) + ".failed");
        // The marker records that this case's first run happened; every later run execs the real
        // helper with the pool's arguments.
        const std::string script =
            "if [ -e " + marker + " ]; then exec " + helper + " \"$@\"; fi; touch " + marker + "; " + c.failure;
        DecodeLimits limits;
        limits.wallSeconds = c.wallSeconds;
        // 64 MB is the figure the memory case's error names. tail reading /dev/zero never sees a
        // newline, so its buffer grows until it passes the limit.
        limits.memoryBytes = 64 * DecodeLimits::megabyte;
        DecodePool pool(scriptHelper(script), 1, limits);
        const DecodeReply failed = pool.decode(imageRequest(path));
        EXPECT_FALSE(failed.decoded) << c.name;
        EXPECT_EQ(failed.error, c.error) << c.name;
        const DecodeReply next = pool.decode(imageRequest(path));
        EXPECT_TRUE(next.decoded) << c.name << ": " << next.error;
        EXPECT_EQ(pool.startedHelpers(), 2) << c.name;
    }
}

// A helper path that cannot be run yields a failed reply with an error text rather than an
// exception.
TEST(DecodePool, AMissingHelperIsAnError) {
    DecodePool pool({"/nonexistent/omvidecode"}, 1);
    const DecodeReply reply = pool.decode(imageRequest("/nonexistent/image.png"));
    EXPECT_FALSE(reply.decoded);
    EXPECT_FALSE(reply.error.empty());
}

// Four threads make 40 requests through two helpers. Every request succeeds and no more than two
// helpers ever start, so callers wait for a free helper instead of starting their own.
TEST(DecodePool, LoaderThreadsShareAFewHelpers) {
    TempDir dir;
    const std::string path = dir.file("image.png");
    ASSERT_TRUE(writeFile(path, imageBytes("png", 32, 32)));
    static constexpr size_t helpers = 2;
    static constexpr int threads = 4, filesEach = 10;
    DecodePool pool(realHelper(), helpers);
    std::vector<int> decoded(threads, 0);
    std::vector<std::thread> loaders;
    for (int t = 0; t < threads; ++t) {
        loaders.emplace_back([&, t] {
            for (int i = 0; i < filesEach; ++i) decoded[t] += pool.decode(imageRequest(path)).decoded ? 1 : 0;
        });
    }
    for (std::thread& loader : loaders) loader.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(decoded[t], filesEach) << t;
    EXPECT_LE(pool.startedHelpers(), static_cast<int>(helpers));
}

// A job that waits for a file is told how much of it the helper has read; its cancel stops the helper at once (no
// reply, and no fault of the file's), and so it does while the job still waits for the helper another file holds.
TEST(DecodePool, AWatchingJobIsToldTheHelpersReadingAndStopsItWhenCancelled) {
    // The 60 s bound only keeps a stuck wait from lasting forever.
    static constexpr double timeout = 60;
    static constexpr int parts = 4;
    TempDir dir;
    const std::string path = dir.file("image.png");
    // One MiB of bytes, each i * 7919 mod 251, gives the helper a file long enough to be read in
    // four parts.
    std::string bytes(1 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
    ASSERT_TRUE(writeFile(path, bytes));
    GatedHelper gated(dir.path(), path, parts);
    DecodePool pool(gated.command(), 1, GatedHelper::limits());
    const int64_t size = static_cast<int64_t>(bytes.size());
    JobProgress first, second;
    DecodeReply firstReply, secondReply;
    // Passing the file's size lets the pool turn the helper's bytes read into a percentage on the
    // job.
    std::thread firstJob([&] { firstReply = pool.decode(imageRequest(path), DecodeWatch{&first, size}); });
    // After each of the first three openings, the first job's progress must reach that share less
    // one percent and stay below the next share. With 4 parts, part 2 waits for at least 49 % and
    // expects under 75 %.
    for (int part = 1; part < parts; ++part) {
        ASSERT_TRUE(gated.open(timeout)) << part;
        EXPECT_TRUE(waitUntil([&] { return first.percent() >= part * 100 / parts - 1; }, timeout))
            << part << ": " << first.percent() << " %";
        EXPECT_LT(first.percent(), (part + 1) * 100 / parts) << part;
    }
    // The second job waits for the single helper the first one holds, and its cancel must end that
    // wait. Cancelling the first job stops the helper partway through the file. Both replies are
    // marked stopped, not failed, and only one helper has started.
    std::thread secondJob([&] { secondReply = pool.decode(imageRequest(path), DecodeWatch{&second, size}); });
    second.cancel();
    secondJob.join();
    first.cancel();
    firstJob.join();
    for (const DecodeReply* reply : {&firstReply, &secondReply}) {
        EXPECT_FALSE(reply->decoded);
        EXPECT_TRUE(reply->stopped);
        EXPECT_EQ(reply->error, "its decoding was stopped");
    }
    EXPECT_EQ(pool.startedHelpers(), 1);
}
