// The replies of the decoding helpers as the viewer reads them: an image comes back exactly as the helper held it;
// a reply that is cut anywhere, or whose image does not fit its request, is refused whole.
#include "omvilib/decodeprotocol.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each call copies exactly n bytes from position at and advances it. When fewer than n bytes
// remain it returns false and does not move, which is how a cut reply looks to the reader. bytes
// and at are captured by reference and must outlive the returned reader.
ReadExact over(const std::string& bytes, size_t& at) {
    return [&bytes, &at](char* to, size_t n) {
        if (n > bytes.size() - at) return false;
        std::memcpy(to, bytes.data() + at, n);
        at += n;
        return true;
    };
}

// Reads one whole reply starting at the first byte.
bool readReply(const std::string& bytes, const DecodeRequest& request, DecodeReply& reply, std::string& problem) {
    size_t at = 0;
    return readDecodeReply(over(bytes, at), request, reply, problem);
}

// Each byte is i * 7 truncated to a byte, so neighbouring bytes differ and a shifted or swapped
// copy fails memcmp.
osg::ref_ptr<osg::Image> rgbaImage(int width, int height) {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(width, height, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (unsigned i = 0; i < image->getTotalSizeInBytes(); ++i) image->data()[i] = static_cast<unsigned char>(i * 7);
    return image;
}

// A request capped at 16 by 16 pixels, shared by the checks that test the cap.
const DecodeRequest imageRequest{DecodeKind::image, "a.png", ImageLimit{16, 16}};

}  // namespace

// The request survives encoding, and a 5 by 3 RGBA image comes back with the same dimensions, size
// and bytes, plus its single log entry.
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

// Every strict prefix, from zero bytes up to one byte short, must fail with a problem text. This
// holds for an image reply, a model reply carrying one image, and a failure reply. The model is
// read against a model request with a default limit.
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
    // The byte count, just before the 16 bytes of pixels, says one byte fewer.
    shortBytes[shortBytes.size() - 16 - 8] = 15;
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {{"wider than its limit", wide}, {"bytes that do not match its size", shortBytes}};
    // In both cases the whole reply is refused and no image is left in it, so a partly read image
    // is never handed on.
    for (const auto& c : cases) {
        DecodeReply reply;
        std::string problem;
        EXPECT_FALSE(readReply(c.bytes, imageRequest, reply, problem)) << c.what;
        EXPECT_FALSE(reply.image.valid()) << c.what;
    }
}
