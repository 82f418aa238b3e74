/*
 * Builds small image files whose headers claim enormous dimensions. Some are written byte by byte;
 * others start from a valid image made by the scene library's writer and have their size fields
 * overwritten in place. Little-endian helpers append to a growing string, while big-endian helpers
 * overwrite bytes already there. When the library has no writer for an extension, imageBytes
 * returns an empty string and the patching callers return it unchanged.
 */
#include "support/hostile_images.h"

#include <cstdint>
#include <cstring>
#include <osg/Image>
#include <osgDB/Registry>
#include <sstream>
#include <tuple>

namespace {

// Appends the low byte first; bits above 16 are dropped, so 65536 would be written as two zero
// bytes.
void putLe16(std::string& bytes, unsigned value) {
    bytes += static_cast<char>(value & 0xff);
    bytes += static_cast<char>((value >> 8) & 0xff);
}

// Low half first, as two 16-bit pieces.
void putLe32(std::string& bytes, uint32_t value) {
    putLe16(bytes, value & 0xffff);
    putLe16(bytes, value >> 16);
}

// Overwrites two existing bytes, high byte first; at + 1 must lie inside the string.
void patchBe16(std::string& bytes, size_t at, unsigned value) {
    bytes[at] = static_cast<char>((value >> 8) & 0xff);
    bytes[at + 1] = static_cast<char>(value & 0xff);
}

void patchBe32(std::string& bytes, size_t at, uint32_t value) {
    patchBe16(bytes, at, value >> 16);
    patchBe16(bytes, at + 2, value & 0xffff);
}

// One picture of 1 x 1 pixels at the corner of a screen of that size, two colours.
std::string gifBytes(unsigned width, unsigned height) {
    std::string bytes = "GIF89a";
    putLe16(bytes, width);
    putLe16(bytes, height);
    bytes += std::string("\x80\0\0", 3);  // a global table of two colours
    bytes += std::string("\0\0\0\xff\xff\xff", 6);
    bytes += ',';
    putLe16(bytes, 0);
    putLe16(bytes, 0);
    putLe16(bytes, 1);
    putLe16(bytes, 1);
    bytes += std::string("\0\x02\x02\x4c\x01\0;", 7);
    return bytes;
}

// A 4-bit BMP of sixteen black colours and no pixels: 118 bytes.
std::string bmpDeclaring(int32_t width, int32_t height) {
    // The three parts total 14 + 40 + 64 = 118 bytes, written both as the file size and as the
    // offset of the pixels, so the pixels would start at the end of the file.
    static constexpr uint32_t fileHeader = 14, infoHeader = 40, paletteBytes = 64, planes = 1, bits = 4, colours = 16;
    std::string bytes = "BM";
    putLe32(bytes, fileHeader + infoHeader + paletteBytes);
    putLe32(bytes, 0);
    putLe32(bytes, fileHeader + infoHeader + paletteBytes);
    putLe32(bytes, infoHeader);
    // Signed sizes are stored as their two's-complement bits.
    putLe32(bytes, static_cast<uint32_t>(width));
    putLe32(bytes, static_cast<uint32_t>(height));
    putLe16(bytes, planes);
    putLe16(bytes, bits);
    bytes += std::string(16, '\0');  // compression, image size, resolutions
    putLe32(bytes, colours);
    putLe32(bytes, 0);
    return bytes + std::string(paletteBytes, '\0');
}

// An SGI image stored run-length encoded: the 512-byte header and the first offset of its row table.
std::string rleRgbDeclaring(unsigned width, unsigned height, unsigned channels) {
    static constexpr size_t headerBytes = 512;
    // The four bytes after the header, the first row-table offset, are left zero.
    std::string bytes(headerBytes + 4, '\0');
    patchBe16(bytes, 0, 474);
    bytes[2] = 1;  // run-length encoded
    bytes[3] = 1;  // bytes per channel
    patchBe16(bytes, 4, 3);
    patchBe16(bytes, 6, width);
    patchBe16(bytes, 8, height);
    patchBe16(bytes, 10, channels);
    return bytes;
}

std::string tgaDeclaring(unsigned width, unsigned height) {
    // Twelve zero bytes, then the width and height are appended at bytes 12 and 14; with the two
    // depth bytes and four trailing zeros the file is 22 bytes.
    std::string bytes(12, '\0');
    bytes[2] = 2;  // true colour
    putLe16(bytes, width);
    putLe16(bytes, height);
    bytes += std::string("\x20\x08", 2);  // 32 bits, 8 of alpha
    return bytes + std::string(4, '\0');
}

std::string tiffDeclaring(uint32_t width, uint32_t height) {
    static constexpr unsigned longType = 4, shortType = 3;
    // The first directory starts at byte 8, right after the header, and holds three 12-byte
    // entries: tag, type, a count of 1 and the value.
    std::string bytes = "II";
    putLe16(bytes, 42);
    putLe32(bytes, 8);
    putLe16(bytes, 3);
    for (const auto& [tag, type, value] : {std::tuple<unsigned, unsigned, uint32_t>{256, longType, width},
                                           {257, longType, height},
                                           {277, shortType, 3}}) {
        putLe16(bytes, tag);
        putLe16(bytes, type);
        putLe32(bytes, 1);
        putLe32(bytes, value);
    }
    // A zero next-directory offset ends the chain.
    putLe32(bytes, 0);
    return bytes;
}

std::string pngDeclaring(uint32_t width, uint32_t height) {
    // In a PNG the width and height open the first chunk's data, after the 8-byte signature and
    // the chunk's 4-byte length and type, at bytes 16 and 20.
    static constexpr size_t widthAt = 16, heightAt = 20;
    std::string bytes = imageBytes("png", 2, 2);
    // Too short when no PNG writer produced an image; the bytes are returned as they are.
    if (bytes.size() < heightAt + 4) return bytes;
    patchBe32(bytes, widthAt, width);
    patchBe32(bytes, heightAt, height);
    return bytes;
}

}  // namespace

std::string imageBytes(const std::string& extension, int width, int height) {
    // GIF is built by hand before any writer is looked up.
    if (extension == "gif") return gifBytes(width, height);
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(width, height, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // Every byte 200, a uniform grey.
    std::memset(image->data(), 200, image->getTotalSizeInBytes());
    std::ostringstream out;
    osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension(extension);
    // Without a writer for the extension the stream stays empty, and an empty string is returned.
    if (writer) writer->writeImage(*image, out);
    return out.str();
}

std::string jpegDeclaring(int width, int height) {
    std::string bytes = imageBytes("jpg", 8, 8);
    // The frame header: marker, length, precision, then height and width.
    const size_t frame = bytes.find("\xff\xc0");
    if (frame == std::string::npos) return bytes;
    patchBe16(bytes, frame + 5, height);
    patchBe16(bytes, frame + 7, width);
    return bytes;
}

std::vector<HostileImage> hostileImages() {
    // 34179 x 41887 x 3 = 4 294 967 319, which is 23 above 2^32, so a 32-bit byte count ends up as
    // 23.
    return {
        {"wrapping.jpg", jpegDeclaring(34179, 41887), "34179 x 41887"},  // 3 * w * h wraps past 2^32
        {"huge.jpg", jpegDeclaring(30000, 30000), "30000 x 30000"},
        {"bomb.jpg", jpegDeclaring(20000, 20000), "20000 x 20000"},
        {"huge.rgb", rleRgbDeclaring(65535, 65535, 4), "65535 x 65535"},
        {"wrapping.bmp", bmpDeclaring(37838, 37838), "37838 x 37838"},
        {"huge.bmp", bmpDeclaring(100000, 100000), "100000 x 100000"},
        {"huge.gif", gifBytes(65535, 65535), "65535 x 65535"},
        {"huge.png", pngDeclaring(100000, 100000), "100000 x 100000"},
        {"huge.tga", tgaDeclaring(65535, 65535), "65535 x 65535"},
        {"huge.tif", tiffDeclaring(100000, 100000), "100000 x 100000"},
    };
}
