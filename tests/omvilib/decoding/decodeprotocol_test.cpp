// The replies of the decoding helpers as the viewer reads them: an image comes back exactly as the helper held it;
// a reply that is cut anywhere, or whose image does not fit its request, is refused whole.
#include "omvilib/decoding/decodeprotocol.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

ReadExact over(const std::string& bytes, size_t& at) {
    return [&bytes, &at](char* to, size_t n) {
        if (n > bytes.size() - at) return false;
        std::memcpy(to, bytes.data() + at, n);
        at += n;
        return true;
    };
}

bool readReply(const std::string& bytes, const DecodeRequest& request, DecodeReply& reply, std::string& problem,
               const SharedPixels& shared = SharedPixels()) {
    size_t at = 0;
    return readDecodeReply(over(bytes, at), request, shared, reply, problem);
}

osg::ref_ptr<osg::Image> rgbaImage(int width, int height) {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(width, height, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (unsigned i = 0; i < image->getTotalSizeInBytes(); ++i) image->data()[i] = static_cast<unsigned char>(i * 7);
    return image;
}

const DecodeRequest imageRequest{DecodeKind::image, "a.png", ImageLimit{16, 16}};

}  // namespace

TEST(DecodeProtocol, RequestsAndImagesGoThroughUnchanged) {
    const std::string request = encodeDecodeRequest(imageRequest);
    size_t at = 0;
    DecodeRequest read;
    ASSERT_TRUE(readDecodeRequest(over(request, at), read));
    EXPECT_EQ(read.kind, DecodeKind::image);
    EXPECT_EQ(read.path, "a.png");
    EXPECT_EQ(read.limit.width, 16);

    const osg::ref_ptr<osg::Image> image = rgbaImage(5, 3);
    DecodeReply reply;
    std::string problem;
    ASSERT_TRUE(readReply(encodeImageReply({{LOG_WARNING, "a note"}}, *image), imageRequest, reply, problem))
        << problem;
    ASSERT_TRUE(reply.decoded && reply.image.valid());
    EXPECT_EQ(reply.image->s(), 5);
    EXPECT_EQ(reply.image->t(), 3);
    ASSERT_EQ(reply.image->getTotalSizeInBytes(), image->getTotalSizeInBytes());
    EXPECT_EQ(0, std::memcmp(reply.image->data(), image->data(), image->getTotalSizeInBytes()));
    ASSERT_EQ(reply.log.size(), 1u);
    EXPECT_EQ(reply.log[0].second, "a note");
}

TEST(DecodeProtocol, CutRepliesAreRefusedWhereverTheyEnd) {
    const osg::ref_ptr<osg::Image> modelImage = rgbaImage(2, 2);
    const std::string replies[] = {encodeImageReply({{LOG_ERROR, "x"}}, *rgbaImage(4, 4)),
                                   encodeModelReply({}, "model bytes", {modelImage.get()}),
                                   encodeFailureReply({}, "why")};
    const DecodeRequest requests[] = {imageRequest, {DecodeKind::model, "m.osg", ImageLimit()}, imageRequest};
    for (size_t r = 0; r < 3; ++r) {
        for (size_t cut = 0; cut < replies[r].size(); ++cut) {
            DecodeReply reply;
            std::string problem;
            EXPECT_FALSE(readReply(replies[r].substr(0, cut), requests[r], reply, problem)) << r << " at " << cut;
            EXPECT_FALSE(problem.empty());
        }
    }
}

TEST(DecodeProtocol, AnImageThatDoesNotFitItsRequestIsRefused) {
    const std::string wide = encodeImageReply({}, *rgbaImage(17, 1));
    std::string shortBytes = encodeImageReply({}, *rgbaImage(2, 2));
    // The byte count, just before the byte of the pixels' place and the 16 bytes of pixels, says one byte fewer.
    shortBytes[shortBytes.size() - 16 - 1 - 8] = 15;
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {{"wider than its limit", wide}, {"bytes that do not match its size", shortBytes}};
    for (const auto& c : cases) {
        DecodeReply reply;
        std::string problem;
        EXPECT_FALSE(readReply(c.bytes, imageRequest, reply, problem)) << c.what;
        EXPECT_FALSE(reply.image.valid()) << c.what;
    }
}

// Each image's pixels lie in the shared memory where what is left of it holds them, otherwise in the reply; the viewer
// finds each where the helper put it, and refuses a reply whose images would pass the end of the viewer's memory.
TEST(DecodeProtocol, PixelsComeFromTheSharedMemoryWhereTheyFit) {
    const osg::ref_ptr<osg::Image> images[] = {rgbaImage(4, 4), rgbaImage(3, 2), rgbaImage(2, 1)};
    const std::vector<const osg::Image*> sent = {images[0].get(), images[1].get(), images[2].get()};
    const DecodeRequest modelRequest{DecodeKind::model, "m.osg", ImageLimit()};
    const std::string allInReply = encodeModelReply({}, "model bytes", sent);
    // Around the images' 64, 24 and 8 bytes: none fit, the first, the first and the third, the first two, all.
    for (const size_t size : {0, 63, 64, 72, 87, 88, 95, 96, 1000}) {
        std::string memory(size, '\0');
        SharedPixelsOut out{&memory[0], size, 0};
        const std::string bytes = encodeModelReply({}, "model bytes", sent, &out);
        size_t expectedUsed = 0;
        for (const osg::Image* image : sent)
            if (image->getTotalSizeInBytes() <= size - expectedUsed) expectedUsed += image->getTotalSizeInBytes();
        EXPECT_EQ(out.used, expectedUsed) << size;
        EXPECT_EQ(bytes.size() + out.used, allInReply.size()) << size;

        DecodeReply reply;
        std::string problem;
        ASSERT_TRUE(readReply(bytes, modelRequest, reply, problem, SharedPixels{memory.data(), size}))
            << size << ": " << problem;
        ASSERT_EQ(reply.modelImages.size(), sent.size()) << size;
        for (size_t i = 0; i < sent.size(); ++i) {
            const osg::Image& got = *reply.modelImages[i];
            ASSERT_EQ(got.getTotalSizeInBytes(), sent[i]->getTotalSizeInBytes()) << size << " image " << i;
            EXPECT_EQ(0, std::memcmp(got.data(), sent[i]->data(), got.getTotalSizeInBytes())) << size << " image " << i;
        }
        if (out.used == 0) continue;
        DecodeReply cut;
        EXPECT_FALSE(readReply(bytes, modelRequest, cut, problem, SharedPixels{memory.data(), out.used - 1})) << size;
        EXPECT_EQ(problem, "its image passes the shared memory") << size;
    }
}
