/*
 * Reads only the header bytes of JPEG, PNG, SGI, BMP, TGA, TIFF and GIF files to learn the picture
 * size they declare. HeaderBytes reads fixed-width integers in either byte order and remembers the
 * first failed read, after which every read gives 0. Each format reader checks its fields and ends
 * in failed or declared. imageHeaderRefusal then compares the result with an ImageLimit and turns
 * it into a refusal text.
 */
#include "omvilib/formats/imageheader.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Upper bounds a header may declare, used by several formats: bits per TIFF sample, colour
// components per pixel, and BMP palette entries.
constexpr int64_t maxBitsPerSample = 32;
constexpr int64_t maxComponents = 4;
constexpr int64_t maxPaletteColours = 256;

// Big- and little-endian fields of a header, read in order; the first failed read sticks.
class HeaderBytes {
public:
    explicit HeaderBytes(std::istream& in) : in(in) {}

    bool ok() const { return good; }
    // Peeks without consuming, so a GIF reader can tell a clean end after its last picture from a
    // truncated block.
    bool atEnd() {
        if (!good) return false;
        return in.peek() == std::char_traits<char>::eof();
    }
    uint32_t u8() { return read(1, true); }
    uint32_t be16() { return read(2, true); }
    uint32_t le16() { return read(2, false); }
    uint32_t be32() { return read(4, true); }
    uint32_t le32() { return read(4, false); }
    uint32_t u16(bool bigEndian) { return read(2, bigEndian); }
    uint32_t u32(bool bigEndian) { return read(4, bigEndian); }
    // A magic longer than the 16-byte buffer fails the stream. A read of the right length that
    // differs from the magic returns false but leaves the stream good, so the caller can seek back
    // and try another magic, as TIFF and GIF do.
    bool match(const char* magic) {
        const size_t n = std::strlen(magic);
        char got[16] = {};
        if (!good || n > sizeof got) return good = false;
        in.read(got, static_cast<std::streamsize>(n));
        good = static_cast<size_t>(in.gcount()) == n;
        return good && std::memcmp(got, magic, n) == 0;
    }
    // Fails the stream when fewer than n bytes remain. Zero or negative counts do nothing, which
    // guards against lengths computed from damaged fields.
    void skip(int64_t n) {
        if (!good || n <= 0) return;
        in.ignore(static_cast<std::streamsize>(n));
        good = in.gcount() == static_cast<std::streamsize>(n);
    }
    // From the start of the file.
    void seek(int64_t offset) {
        // Clears the stream's flags before seeking so an earlier flag does not make seekg fail. An
        // offset past the end is caught by the next read, not here.
        if (!good) return;
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        good = !in.fail();
    }

private:
    // Assembles n bytes into an integer. For the bytes 0x12 0x34, big-endian puts b[0] in the high
    // byte and gives 0x1234, while little-endian takes b[1] first and gives 0x3412. A short read
    // gives 0 and sticks.
    uint32_t read(int n, bool bigEndian) {
        unsigned char b[4] = {};
        if (good) {
            in.read(reinterpret_cast<char*>(b), n);
            good = in.gcount() == n;
        }
        if (!good) return 0;
        uint32_t value = 0;
        for (int i = 0; i < n; ++i) value |= static_cast<uint32_t>(b[bigEndian ? i : n - 1 - i]) << (8 * (n - 1 - i));
        return value;
    }

    std::istream& in;
    bool good = true;
};

// Width and height stay 0 and pictures stays 1; only the error is meaningful.
DeclaredImage failed(const char* why) {
    DeclaredImage image;
    image.error = why;
    return image;
}

// Checks the stream before the sizes, because a failed read yields 0 and would otherwise be
// reported as an empty picture instead of a cut-short header.
DeclaredImage declared(HeaderBytes& bytes, int64_t width, int64_t height, int64_t pictures = 1) {
    if (!bytes.ok()) return failed("its header is cut short");
    if (width <= 0 || height <= 0) return failed("its header declares an empty picture");
    DeclaredImage image;
    image.width = width;
    image.height = height;
    image.pictures = pictures;
    return image;
}

// The frame-header markers are 0xC0 to 0xCF apart from the three that share the range for tables
// and a reserved code.
bool isJpegFrameMarker(uint32_t marker) {
    static constexpr uint32_t huffmanTables = 0xC4, reserved = 0xC8, arithmeticTables = 0xCC;
    return marker >= 0xC0 && marker <= 0xCF && marker != huffmanTables && marker != reserved &&
           marker != arithmeticTables;
}

// Walks the marker segments after the start-of-image marker until the first frame header, which
// carries height before width. The scan is never read.
DeclaredImage readJpeg(HeaderBytes& bytes) {
    static constexpr uint32_t startOfImage = 0xFFD8, startOfScan = 0xDA, endOfImage = 0xD9, temporary = 0x01;
    static constexpr uint32_t firstRestart = 0xD0, lastRestart = 0xD7, lengthSize = 2;
    if (bytes.be16() != startOfImage) return failed(bytes.ok() ? "it is no JPEG file" : "its header is cut short");
    while (bytes.ok()) {
        // The decoder skips stray bytes before a marker, and fill bytes within one.
        uint32_t marker = bytes.u8();
        while (bytes.ok() && marker != 0xFF) marker = bytes.u8();
        while (bytes.ok() && marker == 0xFF) marker = bytes.u8();
        if (!bytes.ok()) break;
        // Skips the two-byte segment length and the one-byte precision; the sides are read as
        // unsigned 16-bit values, so at most 65535.
        if (isJpegFrameMarker(marker)) {
            bytes.skip(lengthSize + 1);  // length, sample precision
            const int64_t height = bytes.be16();
            const int64_t width = bytes.be16();
            const int64_t components = bytes.u8();
            if (bytes.ok() && (components < 1 || components > maxComponents))
                return failed("its header declares an unsupported number of colour components");
            return declared(bytes, width, height);
        }
        // Reaching the scan or the end of the image before any frame header leaves no size to
        // check.
        if (marker == startOfScan || marker == endOfImage) return failed("it has no frame header before its data");
        // These markers stand alone, with no length field after them.
        if (marker == temporary || (marker >= firstRestart && marker <= lastRestart)) continue;
        // The length counts its own two bytes, so a length of 16 skips 14 more bytes. A length
        // below 2 cannot be valid.
        const int64_t length = bytes.be16();
        if (bytes.ok() && length < lengthSize) return failed("its header is damaged");
        bytes.skip(length - lengthSize);
    }
    return failed("its header is cut short");
}

// After the 8-byte signature, the first chunk must be the 13-byte IHDR, whose big-endian width and
// height come first, followed by bit depth and colour type.
DeclaredImage readPng(HeaderBytes& bytes) {
    static constexpr uint32_t headerChunkLength = 13;
    static constexpr uint32_t largestSide = 0x7fffffff;
    if (!bytes.match("\x89PNG\r\n\x1a\n")) return failed(bytes.ok() ? "it is no PNG file" : "its header is cut short");
    if (bytes.be32() != headerChunkLength || !bytes.match("IHDR"))
        return failed(bytes.ok() ? "its header is damaged" : "its header is cut short");
    const uint32_t width = bytes.be32();
    const uint32_t height = bytes.be32();
    const uint32_t depth = bytes.u8();
    const uint32_t colourType = bytes.u8();
    if (!bytes.ok()) return failed("its header is cut short");
    static constexpr uint32_t depths[] = {1, 2, 4, 8, 16}, colourTypes[] = {0, 2, 3, 4, 6};
    // Sides above 2^31−1 and depths or colour types outside the listed sets count as damage.
    if (width > largestSide || height > largestSide ||
        std::find(std::begin(depths), std::end(depths), depth) == std::end(depths) ||
        std::find(std::begin(colourTypes), std::end(colourTypes), colourType) == std::end(colourTypes))
        return failed("its header is damaged");
    return declared(bytes, width, height);
}

// Reads the fixed big-endian fields that follow the magic number in order. Sides are 16-bit, so
// never above 65535.
DeclaredImage readSgi(HeaderBytes& bytes) {
    static constexpr uint32_t magic = 474, largestStorage = 1, largestBytesPerChannel = 2, largestDimension = 3;
    if (bytes.be16() != magic) return failed(bytes.ok() ? "it is no SGI image file" : "its header is cut short");
    const uint32_t storage = bytes.u8();
    const uint32_t bytesPerChannel = bytes.u8();
    const uint32_t dimension = bytes.be16();
    const int64_t width = bytes.be16();
    const int64_t height = bytes.be16();
    const int64_t channels = bytes.be16();
    if (!bytes.ok()) return failed("its header is cut short");
    if (storage > largestStorage || bytesPerChannel < 1 || bytesPerChannel > largestBytesPerChannel || dimension < 1 ||
        dimension > largestDimension)
        return failed("its header is damaged");
    if (channels < 1 || channels > maxComponents)
        return failed("its header declares an unsupported number of colour components");
    return declared(bytes, width, height);
}

// Reads the 14-byte file header, then tells the header kind by its size. A 12-byte core header
// gives 16-bit sides and no palette count; the larger headers give signed 32-bit sides and a
// palette count.
DeclaredImage readBmp(HeaderBytes& bytes) {
    static constexpr uint32_t coreHeader = 12, infoHeader = 40, largestHeader = 124;
    static constexpr uint32_t fileFieldsAfterMagic = 12, infoFieldsBeforeColours = 20;
    static constexpr uint32_t bitCounts[] = {1, 4, 8, 16, 24, 32};
    if (!bytes.match("BM")) return failed(bytes.ok() ? "it is no BMP file" : "its header is cut short");
    bytes.skip(fileFieldsAfterMagic);
    const uint32_t headerSize = bytes.le32();
    int64_t width = 0, height = 0;
    uint32_t bitCount = 0, colours = 0;
    if (headerSize == coreHeader) {
        width = bytes.le16();
        height = bytes.le16();
        bytes.le16();  // planes
        bitCount = bytes.le16();
    } else if (headerSize >= infoHeader && headerSize <= largestHeader) {
        // A width with its top bit set becomes negative and is later refused as empty.
        width = static_cast<int32_t>(bytes.le32());
        // Negative for rows stored top down.
        height = std::abs(static_cast<int64_t>(static_cast<int32_t>(bytes.le32())));
        bytes.le16();  // planes
        bitCount = bytes.le16();
        bytes.skip(infoFieldsBeforeColours);
        colours = bytes.le32();
    } else {
        return failed(bytes.ok() ? "its header is of an unknown kind" : "its header is cut short");
    }
    if (!bytes.ok()) return failed("its header is cut short");
    if (std::find(std::begin(bitCounts), std::end(bitCounts), bitCount) == std::end(bitCounts))
        return failed("its header is damaged");
    if (colours > maxPaletteColours) return failed("its header declares more palette colours than a palette holds");
    return declared(bytes, width, height);
}

// TGA has no magic, so the check rests on the colour-map type, image type and pixel depth taking
// listed values. The identification length and the 9 bytes of colour-map and origin fields are
// passed over.
DeclaredImage readTga(HeaderBytes& bytes) {
    static constexpr uint32_t imageTypes[] = {1, 2, 3, 9, 10, 11}, pixelDepths[] = {8, 15, 16, 24, 32};
    static constexpr uint32_t largestColourMapType = 1, colourMapAndOriginBytes = 9;
    bytes.u8();  // identification length
    const uint32_t colourMapType = bytes.u8();
    const uint32_t imageType = bytes.u8();
    bytes.skip(colourMapAndOriginBytes);
    const int64_t width = bytes.le16();
    const int64_t height = bytes.le16();
    const uint32_t pixelDepth = bytes.u8();
    if (!bytes.ok()) return failed("its header is cut short");
    if (colourMapType > largestColourMapType ||
        std::find(std::begin(imageTypes), std::end(imageTypes), imageType) == std::end(imageTypes) ||
        std::find(std::begin(pixelDepths), std::end(pixelDepths), pixelDepth) == std::end(pixelDepths))
        return failed("its header is damaged");
    return declared(bytes, width, height);
}

// Takes the byte order from "MM" or "II", requires version 42, then seeks to the first directory,
// which cannot start inside the 8-byte header. It reads each 12-byte entry: tag, type, count and a
// 4-byte value field. A missing width or height stays 0 and is refused as empty.
DeclaredImage readTiff(HeaderBytes& bytes) {
    static constexpr uint32_t classic = 42, big = 43, firstDirectoryOffset = 8;
    static constexpr uint32_t shortType = 3, longType = 4;
    static constexpr uint32_t widthTag = 256, heightTag = 257, bitsTag = 258, samplesTag = 277;
    bool bigEndian = false;
    if (bytes.match("MM"))
        bigEndian = true;
    else if (!bytes.ok())
        return failed("its header is cut short");
    else {
        // A mismatched "MM" read both bytes, so the stream returns to the start before "II" is
        // tried.
        bytes.seek(0);
        if (!bytes.match("II")) return failed(bytes.ok() ? "it is no TIFF file" : "its header is cut short");
    }
    const uint32_t version = bytes.u16(bigEndian);
    if (bytes.ok() && version == big) return failed("it is a BigTIFF file, which is not read");
    if (bytes.ok() && version != classic) return failed("it is no TIFF file");
    const uint32_t directory = bytes.u32(bigEndian);
    if (bytes.ok() && directory < firstDirectoryOffset) return failed("its header is damaged");
    bytes.seek(directory);
    const uint32_t entries = bytes.u16(bigEndian);
    int64_t width = 0, height = 0, samples = 1, bits = 1;
    for (uint32_t i = 0; i < entries && bytes.ok(); ++i) {
        const uint32_t tag = bytes.u16(bigEndian);
        const uint32_t type = bytes.u16(bigEndian);
        const uint32_t count = bytes.u32(bigEndian);
        // A value of one SHORT or LONG lies in the entry itself, a SHORT in its first two bytes.
        int64_t value = -1;
        if (type == shortType) {
            value = bytes.u16(bigEndian);
            bytes.skip(2);
        } else if (type == longType) {
            value = bytes.u32(bigEndian);
        } else {
            bytes.skip(4);
        }
        // With a count other than 1, the value field is not the value itself, so it becomes −1.
        // Bits per sample is the exception, because two SHORTs still fit in the field.
        if (count != 1 && tag != bitsTag) value = -1;
        if (tag == widthTag) width = value;
        if (tag == heightTag) height = value;
        if (tag == samplesTag) samples = value;
        // Bits per sample is one value per sample; the first stands for all.
        if (tag == bitsTag && (count == 1 || (count == 2 && type == shortType))) bits = value;
    }
    if (!bytes.ok()) return failed("its header is cut short");
    // −1 here comes from a side stored with a type other than SHORT or LONG, or with a count other
    // than 1.
    if (width < 0 || height < 0) return failed("its header is damaged");
    if (samples < 1 || samples > maxComponents)
        return failed("its header declares an unsupported number of colour components");
    if (bits < 1 || bits > maxBitsPerSample) return failed("its header is damaged");
    return declared(bytes, width, height);
}

// Accepts "GIF87a" or "GIF89a", reads the logical screen size, then walks extension and image
// blocks up to the trailer, counting pictures. An unknown block introducer fails.
DeclaredImage readGif(HeaderBytes& bytes) {
    static constexpr uint32_t tableFlag = 0x80, tableSizeBits = 0x07, imageBlock = 0x2C, extensionBlock = 0x21,
                              trailer = 0x3B;
    static constexpr int64_t bytesPerColour = 3;
    if (!bytes.match("GIF")) return failed(bytes.ok() ? "it is no GIF file" : "its header is cut short");
    if (!bytes.match("87a")) {
        // After "87a" does not match, the stream returns to offset 3 to compare the same three
        // bytes with "89a".
        bytes.seek(3);
        if (!bytes.match("89a")) return failed(bytes.ok() ? "it is no GIF file" : "its header is cut short");
    }
    const auto skipColourTable = [&bytes](uint32_t flags) {
        // The low three flag bits n give 2^(n+1) colours of 3 bytes each, so n = 7 skips 3 << 8 =
        // 768 bytes.
        if (flags & tableFlag) bytes.skip(bytesPerColour << ((flags & tableSizeBits) + 1));
    };
    const auto skipSubBlocks = [&bytes] {
        for (uint32_t size = bytes.u8(); bytes.ok() && size != 0; size = bytes.u8()) bytes.skip(size);
    };
    int64_t width = bytes.le16();
    int64_t height = bytes.le16();
    const uint32_t flags = bytes.u8();
    bytes.skip(2);  // background colour, aspect ratio
    skipColourTable(flags);
    int64_t pictures = 0;
    while (bytes.ok()) {
        // The decoder takes the pictures before a missing trailer.
        if (pictures > 0 && bytes.atEnd()) break;
        const uint32_t block = bytes.u8();
        if (!bytes.ok() || block == trailer) break;
        if (block == extensionBlock) {
            bytes.u8();  // label
            skipSubBlocks();
        } else if (block == imageBlock) {
            const int64_t left = bytes.le16();
            const int64_t top = bytes.le16();
            // A picture beyond the screen grows what the decoder fills.
            width = std::max(width, left + bytes.le16());
            height = std::max(height, top + bytes.le16());
            skipColourTable(bytes.u8());
            bytes.u8();  // code size
            skipSubBlocks();
            ++pictures;
        } else {
            return failed("its block structure is damaged");
        }
    }
    // A stream that ends before any picture is cut short; a trailer before any picture means it
    // holds none.
    if (pictures == 0) return failed(bytes.ok() ? "it holds no picture" : "its header is cut short");
    return declared(bytes, width, height, pictures);
}

}  // namespace

// Compares without regard to case, so "JPG" and "jpg" both match.
bool hasCheckedImageHeader(const std::string& extension) {
    static const char* const extensions[] = {"jpg", "jpeg", "png", "rgb", "rgba", "bmp", "tga", "tif", "tiff", "gif"};
    return std::any_of(std::begin(extensions), std::end(extensions),
                       [&extension](const char* known) { return strcasecmp(known, extension.c_str()) == 0; });
}

// The extension alone picks the format, without sniffing the content, so a PNG named ".jpg" fails
// the JPEG check.
DeclaredImage readImageHeader(std::istream& in, const std::string& extension) {
    HeaderBytes bytes(in);
    const auto is = [&extension](const char* name) { return strcasecmp(extension.c_str(), name) == 0; };
    if (is("jpg") || is("jpeg")) return readJpeg(bytes);
    if (is("png")) return readPng(bytes);
    if (is("rgb") || is("rgba")) return readSgi(bytes);
    if (is("bmp")) return readBmp(bytes);
    if (is("tga")) return readTga(bytes);
    if (is("tif") || is("tiff")) return readTiff(bytes);
    if (is("gif")) return readGif(bytes);
    return failed("no header check is known for its extension");
}

// Header errors come back as they are. Otherwise each side, the picture count and the total pixels
// across all pictures are held to the limit. With the default 4096 limit, 10 pictures of 4096 x
// 1024 give 41,943,040 pixels, above the 16,777,216 area, and the text reads "it declares 10
// pictures of 4096 x 1024 pixels, more than 4096 x 4096".
std::string imageHeaderRefusal(std::istream& in, const std::string& extension, const ImageLimit& limit) {
    const DeclaredImage image = readImageHeader(in, extension);
    if (!image.error.empty()) return image.error;
    // Sides within the limit keep every product below 2^63.
    const bool tooLarge = image.width > limit.width || image.height > limit.height ||
                          image.pictures > limit.width * limit.height ||
                          image.pictures * image.width * image.height > limit.width * limit.height;
    if (!tooLarge) return std::string();
    std::string text = "it declares ";
    if (image.pictures > 1) text += std::to_string(image.pictures) + " pictures of ";
    text += std::to_string(image.width) + " x " + std::to_string(image.height) + " pixels, more than " +
            std::to_string(limit.width) + " x " + std::to_string(limit.height);
    return text;
}
