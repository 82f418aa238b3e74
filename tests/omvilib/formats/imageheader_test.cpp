/*
 * Checks the image header reader: readImageHeader reports the declared width, height, picture
 * count or an error text for some bytes and an extension, and imageHeaderRefusal turns the same
 * header into a refusal text against an ImageLimit, empty when the picture fits. Each test builds
 * its bytes in memory with imageBytes, jpegDeclaring or the hostile image set and reads them
 * through a string stream, so no file is touched.
 */
#include "omvilib/formats/imageheader.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/hostile_images.h"

namespace {

// The extensions imageBytes is expected to produce; every loop below requires non-empty bytes for
// each one.
const char* const writtenFormats[] = {"jpg", "png", "rgb", "bmp", "tga", "tif", "gif"};

// A fresh stream per call, so every read starts at the first byte.
DeclaredImage headerOf(const std::string& bytes, const std::string& extension) {
    std::istringstream in(bytes);
    return readImageHeader(in, extension);
}

std::string refusalOf(const std::string& bytes, const std::string& extension, const ImageLimit& limit) {
    std::istringstream in(bytes);
    return imageHeaderRefusal(in, extension, limit);
}

// Text after the last dot; with no dot, rfind gives npos, npos + 1 wraps to 0, and the whole name
// comes back.
std::string extensionOf(const std::string& name) { return name.substr(name.rfind('.') + 1); }

}  // namespace

TEST(ImageHeader, ReadsTheSizeOfEveryFormat) {
    for (const char* extension : writtenFormats) {
        const std::string bytes = imageBytes(extension, 7, 5);
        ASSERT_FALSE(bytes.empty()) << extension;
        const DeclaredImage image = headerOf(bytes, extension);
        EXPECT_EQ(image.error, "") << extension;
        EXPECT_EQ(image.width, 7) << extension;
        EXPECT_EQ(image.height, 5) << extension;
        // A limit equal to the picture's own size refuses nothing: only a larger side exceeds it.
        EXPECT_EQ(refusalOf(bytes, extension, ImageLimit{7, 5}), "") << extension;
    }
}

// Each of these made a decoder crash, abort or take gigabytes; the header says so before it runs.
TEST(ImageHeader, RefusesTheHostileImages) {
    // ImageLimit() is expected to mean 4096 x 4096, as the refusal text shows.
    for (const HostileImage& hostile : hostileImages()) {
        EXPECT_EQ(refusalOf(hostile.bytes, extensionOf(hostile.name), ImageLimit()),
                  "it declares " + hostile.size + " pixels, more than 4096 x 4096")
            << hostile.name;
    }
}

// A tile's texture is asked for at a resolution: a larger one is refused, a smaller one read.
TEST(ImageHeader, RefusesAPictureBeyondTheLimitOnEitherSide) {
    const std::string jpeg = imageBytes("jpg", 64, 32);
    EXPECT_EQ(refusalOf(jpeg, "jpg", ImageLimit{64, 64}), "");
    // Either side alone refuses: 64 exceeds the width limit of 32 here, and at 16 only the height
    // of 32 is too large.
    EXPECT_EQ(refusalOf(jpeg, "jpg", ImageLimit{32, 32}), "it declares 64 x 32 pixels, more than 32 x 32");
    EXPECT_EQ(refusalOf(jpeg, "jpg", ImageLimit{64, 16}), "it declares 64 x 32 pixels, more than 64 x 16");
}

// A GIF's pictures are each decoded to the screen's size.
TEST(ImageHeader, CountsEveryPictureOfAGif) {
    std::string gif = imageBytes("gif", 1024, 1024);
    // Copies from the first ',' up to but not including the final ';' trailer, so picture holds
    // one picture's descriptor and data.
    const std::string picture = gif.substr(gif.find(','), gif.size() - 1 - gif.find(','));
    gif.pop_back();  // the trailer
    // Sixteen copies plus the original give 17 pictures; each fits 4096 x 4096 alone, but 17 x
    // 1024 x 1024 = 17,825,792 pixels exceeds 16,777,216.
    for (int i = 0; i < 16; ++i) gif += picture;
    gif += ';';
    EXPECT_EQ(headerOf(gif, "gif").pictures, 17);
    EXPECT_EQ(refusalOf(gif, "gif", ImageLimit()),
              "it declares 17 pictures of 1024 x 1024 pixels, more than 4096 x 4096");
}

TEST(ImageHeader, ShortDamagedAndForeignHeadersAreErrors) {
    for (const char* extension : writtenFormats) {
        const std::string bytes = imageBytes(extension, 7, 5);
        // Ten bytes are too few for any of these headers, and an empty stream gives the same
        // cut-short error rather than a foreign-format one.
        EXPECT_EQ(headerOf(bytes.substr(0, 10), extension).error, "its header is cut short") << extension;
        EXPECT_EQ(headerOf("", extension).error, "its header is cut short") << extension;
    }
    // Bytes of one format named by another's extension, a JPEG declaring zero width, an extension
    // with no check, and 18 zero bytes read as TGA.
    const struct {
        std::string bytes, extension, error;
    } cases[] = {
        {imageBytes("png", 7, 5), "jpg", "it is no JPEG file"},
        {imageBytes("jpg", 7, 5), "png", "it is no PNG file"},
        {imageBytes("jpg", 7, 5), "gif", "it is no GIF file"},
        {imageBytes("png", 7, 5), "tif", "it is no TIFF file"},
        {imageBytes("png", 7, 5), "bmp", "it is no BMP file"},
        {imageBytes("png", 7, 5), "rgb", "it is no SGI image file"},
        {jpegDeclaring(0, 5), "jpg", "its header declares an empty picture"},
        {imageBytes("bmp", 7, 5), "qcol", "no header check is known for its extension"},
        {std::string(18, '\0'), "tga", "its header is damaged"},
    };
    for (const auto& c : cases) EXPECT_EQ(headerOf(c.bytes, c.extension).error, c.error) << c.extension;
}

// Extensions match regardless of case and include aliases such as jpeg and rgba; tile formats and
// the empty extension have no header check.
TEST(ImageHeader, KnowsTheExtensionsOfTheReaderAllowList) {
    for (const char* extension : {"jpg", "JPEG", "png", "rgb", "rgba", "bmp", "tga", "tif", "TIFF", "gif"})
        EXPECT_TRUE(hasCheckedImageHeader(extension)) << extension;
    for (const char* extension : {"qcol", "quad", "osg", "ive", ""}) EXPECT_FALSE(hasCheckedImageHeader(extension));
}
