#include "support/decoder_inputs.h"

#include <cstdint>
#include <cstring>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Texture2D>
#include <osgDB/WriteFile>

#include "support/hostile_images.h"
#include "support/hostile_model.h"
#include "support/tempdir.h"

namespace {

void putBe16(std::string& bytes, unsigned value) {
    bytes += static_cast<char>((value >> 8) & 0xff);
    bytes += static_cast<char>(value & 0xff);
}

void putLe16(std::string& bytes, unsigned value) {
    bytes += static_cast<char>(value & 0xff);
    bytes += static_cast<char>((value >> 8) & 0xff);
}

void putBe32(std::string& bytes, uint32_t value) {
    putBe16(bytes, value >> 16);
    putBe16(bytes, value & 0xffff);
}

void putLe32(std::string& bytes, uint32_t value) {
    putLe16(bytes, value & 0xffff);
    putLe16(bytes, value >> 16);
}

void putLeDouble(std::string& bytes, double value) {
    char raw[sizeof(double)];
    std::memcpy(raw, &value, sizeof(raw));
    bytes.append(raw, sizeof(raw));
}

std::string le32(uint32_t value) {
    std::string bytes;
    putLe32(bytes, value);
    return bytes;
}

osg::ref_ptr<osg::Geode> triangle(unsigned drawCount, osg::Image* image) {
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back({0, 0, 0});
    vertices->push_back({1, 0, 0});
    vertices->push_back({0, 1, 0});
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, drawCount));
    if (image) geometry->getOrCreateStateSet()->setTextureAttribute(0, new osg::Texture2D(image));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

// The model in one of the scene library's formats (by its extension), its images inside.
std::string modelBytes(const osg::Node& model, const std::string& extension) {
    TempDir dir;
    const std::string path = dir.file("model." + extension);
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options("WriteImageHint=IncludeData");
    osgDB::writeNodeFile(model, path, options.get());
    return readFile(path);
}

bool isText(const std::string& extension) { return extension == "osgt"; }

// Replaces the first occurrence of `from`; the bytes unchanged when there is none.
std::string patched(std::string bytes, const std::string& from, const std::string& to) {
    const size_t at = bytes.find(from);
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    return bytes;
}

// A 2 x 2 RGB image inline whose size fields say 4000 x 4000.
std::string inlineImageDeclaringMore(const std::string& extension) {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(2, 2, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::memset(image->data(), 7, image->getTotalSizeInBytes());
    const std::string bytes = modelBytes(*triangle(3, image.get()), extension);
    if (isText(extension)) return patched(bytes, "Size 2 2 1", "Size 4000 4000 1");
    // Width, height, depth, then the formats.
    const std::string size = le32(2) + le32(2) + le32(1) + le32(GL_RGB) + le32(GL_RGB);
    return patched(bytes, size, le32(4000) + le32(4000) + le32(1) + le32(GL_RGB) + le32(GL_RGB));
}

// The vertex array's element count, before its coordinates, made 2^30.
std::string arrayDeclaringGigaVertices(const std::string& extension) {
    static constexpr uint32_t giga = uint32_t{1} << 30;
    const std::string bytes = modelBytes(*triangle(3, nullptr), extension);
    if (isText(extension)) return patched(bytes, "vector 3 {", "vector " + std::to_string(giga) + " {");
    float coordinates[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::string data(reinterpret_cast<const char*>(coordinates), sizeof(coordinates));
    return patched(bytes, le32(3) + data, le32(giga) + data);
}

// The text form of the scene library's serializers, cut in the middle.
std::string truncatedTextModel() {
    const std::string text = modelBytes(*triangle(3, nullptr), "osgt");
    return text.substr(0, text.size() / 2);
}

}  // namespace

std::string jpegHidingItsFrame(int side) {
    const std::string real = imageBytes("jpg", 8, 8);
    const size_t frame = real.find("\xff\xc0");
    if (frame == std::string::npos || real.size() < frame + 4) return real;
    const size_t frameLength =
        (static_cast<unsigned char>(real[frame + 2]) << 8) | static_cast<unsigned char>(real[frame + 3]);
    const std::string smallFrame = real.substr(frame, 2 + frameLength);
    std::string bytes = real.substr(0, 2);  // start of image
    // The check: marker 00 whose 4-byte segment holds FF FE 00 n; then the 8 x 8 frame.
    // The JPEG library: FF 00 and 00 06 are skipped, FF FE starts a comment that covers the small frame.
    bytes += std::string("\xff\x00\x00\x06\xff\xfe", 6);
    putBe16(bytes, static_cast<unsigned>(2 + smallFrame.size()));
    bytes += smallFrame;
    std::string rest = real.substr(2);
    const size_t realFrame = rest.find("\xff\xc0");
    // Height, then width, after the marker, the length and the precision.
    rest[realFrame + 5] = static_cast<char>((side >> 8) & 0xff);
    rest[realFrame + 6] = static_cast<char>(side & 0xff);
    rest[realFrame + 7] = static_cast<char>((side >> 8) & 0xff);
    rest[realFrame + 8] = static_cast<char>(side & 0xff);
    return bytes + rest;
}

std::string tgaWithShortRuns() {
    static constexpr unsigned side = 1024, runLengthTrueColour = 10, bits = 24;
    std::string bytes(2, '\0');
    bytes += static_cast<char>(runLengthTrueColour);
    bytes += std::string(9, '\0');
    putLe16(bytes, side);
    putLe16(bytes, side);
    bytes += static_cast<char>(bits);
    bytes += '\0';
    // Raw packets of 128 pixels, each with only one pixel's bytes before the next header.
    while (bytes.size() < 5000) bytes += std::string("\x7f\x10\x20\x30", 4);
    return bytes;
}

std::string rgbWithOverflowingRuns() {
    static constexpr unsigned side = 256, channels = 4, rows = side * channels, headerBytes = 512;
    std::string bytes;
    putBe16(bytes, 474);
    bytes += '\1';  // run-length encoded
    bytes += '\1';  // one byte per channel
    putBe16(bytes, 3);
    putBe16(bytes, side);
    putBe16(bytes, side);
    putBe16(bytes, channels);
    bytes.resize(headerBytes, '\0');
    const uint32_t data = headerBytes + rows * 8;
    // Each row's runs are longer than the reader's buffer of runs, and run on past the row.
    static constexpr uint32_t rowBytes = 100000;
    for (unsigned i = 0; i < rows; ++i) putBe32(bytes, data);
    for (unsigned i = 0; i < rows; ++i) putBe32(bytes, rowBytes);
    bytes.resize(128 * 1024, '\x7f');
    return bytes;
}

std::vector<HostileModelCase> hostileModels() {
    static constexpr bool readsPastItsData = true;
    const std::string fan = "fan.osg";
    std::vector<HostileModelCase> cases = {
        {"inline image declaring more pixels",
         "image.osgb",
         {{"image.osgb", inlineImageDeclaringMore("osgb")}},
         readsPastItsData},
        {"draw count beyond the vertices",
         "draw.osgb",
         {{"draw.osgb", modelBytes(*triangle(3000000, nullptr), "osgb")}}},
        {"proxy node naming itself", "self.osg", {{"self.osg", osgTextModel({}, {"self.osg"})}}},
        {"8-fold fan-out", fan, {{fan, osgTextModel({}, std::vector<std::string>(8, fan))}}},
        {"array of 2^30 vertices", "huge.osgb", {{"huge.osgb", arrayDeclaringGigaVertices("osgb")}}},
        {"truncated text model", "cut.osgt", {{"cut.osgt", truncatedTextModel()}}},
    };
    // The same inline image and array in the scene library's other serialized formats.
    for (const std::string extension : {"ive", "osgt"}) {
        const std::string image = "image." + extension, huge = "huge." + extension;
        cases.push_back({"inline image declaring more pixels (" + extension + ")",
                         image,
                         {{image, inlineImageDeclaringMore(extension)}},
                         readsPastItsData});
        cases.push_back(
            {"array of 2^30 vertices (" + extension + ")", huge, {{huge, arrayDeclaringGigaVertices(extension)}}});
    }
    return cases;
}

std::string objNamingMaterials(const std::string& library) {
    return "mtllib " + library + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n";
}

namespace {

constexpr uint32_t shapefileCode = 9994, shapefileVersion = 1000;
constexpr uint32_t polyLine = 3, multiPatch = 31;
constexpr unsigned headerBytes = 100, recordHeaderBytes = 8;

// The main file's header and one record of the given content.
std::string shapefileOf(uint32_t type, const std::string& content) {
    std::string bytes;
    putBe32(bytes, shapefileCode);
    bytes += std::string(20, '\0');
    putBe32(bytes, static_cast<uint32_t>((headerBytes + recordHeaderBytes + content.size()) / 2));
    putLe32(bytes, shapefileVersion);
    putLe32(bytes, type);
    for (int i = 0; i < 8; ++i) putLeDouble(bytes, i < 2 ? 0 : (i < 4 ? 1 : 0));
    putBe32(bytes, 1);
    putBe32(bytes, static_cast<uint32_t>(content.size() / 2));
    return bytes + content;
}

// A shape with a box, its part and point counts, its part starts and its points.
std::string partsAndPoints(uint32_t type, uint32_t parts, uint32_t points, const std::vector<uint32_t>& starts,
                           unsigned pointsWritten) {
    std::string content;
    putLe32(content, type);
    for (int i = 0; i < 4; ++i) putLeDouble(content, i < 2 ? 0 : 1);
    putLe32(content, parts);
    putLe32(content, points);
    for (uint32_t start : starts) putLe32(content, start);
    if (type == multiPatch)
        for (size_t i = 0; i < starts.size(); ++i) putLe32(content, 0);  // part types
    for (unsigned i = 0; i < pointsWritten * 2; ++i) putLeDouble(content, 0.5);
    return content;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> hostileShapefiles() {
    static constexpr uint32_t manyPoints = 200000000;
    return {
        {"part index beyond the points", shapefileOf(polyLine, partsAndPoints(polyLine, 2, 2, {0, 1000000}, 2))},
        {"2 x 10^8 points", shapefileOf(polyLine, partsAndPoints(polyLine, 1, manyPoints, {0}, 1))},
        {"multipatch of 2 x 10^8 points", shapefileOf(multiPatch, partsAndPoints(multiPatch, 1, manyPoints, {0}, 0))},
    };
}
