/*
 * Encodes and parses the request and reply messages exchanged with the decoding helper. Writer
 * appends numbers as their in-memory bytes, length-prefixed text and images to a string, and may
 * move image pixels into shared memory. Reader pulls the same fields through a ReadExact callback
 * and checks each one against a cap before anything is allocated. A reply is the magic, a status
 * byte and the log, then either a reason or an image or a model with its images. readDecodeReply
 * picks image or model by the request's kind, never by the reply, so both sides must keep the same
 * field order.
 */
#include "omvilib/decoding/decodeprotocol.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <osg/Texture>  // GL_RG, which older OpenGL headers lack
#include <utility>

#include "omvilib/base/pathcheck.h"
#include "omvilib/decoding/pagepopulate.h"

namespace {

// Checked first in every reply; any other value makes readDecodeReply reject the bytes as no
// reply.
constexpr uint32_t replyMagic = 0x4f4d5644;  // "OMVD"
// Caps the path on both sides: the writer truncates a longer path to this many bytes, and the
// reader rejects a declared length above it.
constexpr uint32_t maxPathBytes = 4096;
// Far beyond any texture a tile asks for; a request is the viewer's own, so this only keeps a damaged one small.
constexpr int64_t maxRequestSide = 65536;
// Any other status byte makes readDecodeReply reject the reply.
enum ReplyStatus : uint8_t { decoded = 0, failed = 1 };
// Where an image's pixels lie: right after its size in the reply, or in the shared memory.
enum PixelPlace : uint8_t { inReply = 0, inShared = 1 };

// The pixel layouts the scene library's image plug-ins of the allow-list produce.
const std::initializer_list<uint32_t> pixelFormats = {
    GL_ALPHA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RED, GL_RG, GL_RGB, GL_RGBA, GL_BGR, GL_BGRA};
// Checked both by fitsReply on the helper's side and by readImage on the viewer's, so only 8- and
// 16-bit channels cross.
const std::initializer_list<uint32_t> dataTypes = {GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT};
// The row alignments, in bytes, that an image may declare.
const std::initializer_list<uint32_t> packings = {1, 2, 4, 8};

// Below this the pages of an image copied out of the shared memory are left to fault as the copy writes them.
constexpr size_t populateFromBytes = size_t{64} << 10;

// A linear search, which is enough for lists this short.
bool oneOf(uint32_t value, const std::initializer_list<uint32_t>& allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Builds one message in `out`; with a shared region, an image whose pixels fit in what remains
// goes there and advances shared->used.
class Writer {
public:
    explicit Writer(SharedPixelsOut* shared = nullptr) : shared(shared) {}
    template <class T>
    void number(T value) {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        out.append(bytes, sizeof(T));
    }
    void text(const std::string& value, uint32_t cap) {
        // Truncates before the length is written, so the prefix always matches the bytes that
        // follow; a 5000-byte error with cap 2048 goes out as 2048 bytes.
        const uint32_t size = static_cast<uint32_t>(std::min<size_t>(value.size(), cap));
        number(size);
        out.append(value, 0, size);
    }
    void image(const osg::Image& image) {
        const uint32_t pixelFormat = image.getPixelFormat(), dataType = image.getDataType(),
                       packing = image.getPacking();
        // The header's order (width, height, format, type, packing, origin, size, then the place
        // byte) must match what readImage reads.
        number(static_cast<uint32_t>(image.s()));
        number(static_cast<uint32_t>(image.t()));
        number(pixelFormat);
        number(dataType);
        number(packing);
        number(static_cast<uint8_t>(image.getOrigin()));
        const uint64_t size =
            osg::Image::computeImageSizeInBytes(image.s(), image.t(), 1, pixelFormat, dataType, packing);
        number(size);
        // Row by row: an image may hold its rows farther apart than packed.
        const size_t rowBytes = size / static_cast<uint64_t>(image.t());
        const auto row = [&](int r) { return reinterpret_cast<const char*>(image.data(0, r)); };
        // Shared only when the whole image fits in what is left, so one image's pixels never split
        // between shared memory and the pipe.
        if (shared && size <= shared->size - shared->used) {
            number(static_cast<uint8_t>(inShared));
            for (int r = 0; r < image.t(); ++r, shared->used += rowBytes)
                std::memcpy(shared->bytes + shared->used, row(r), rowBytes);
            return;
        }
        number(static_cast<uint8_t>(inReply));
        // Reserving once keeps the row-by-row appends from reallocating as they grow.
        out.reserve(out.size() + size);
        for (int r = 0; r < image.t(); ++r) out.append(row(r), rowBytes);
    }
    void log(const LogCapture& log) {
        // Entries past maxLogEntries are dropped and each message is cut to maxTextBytes, the same
        // caps readLog enforces.
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(log.size(), DecodeReply::maxLogEntries));
        number(count);
        for (uint32_t i = 0; i < count; ++i) {
            number(static_cast<uint8_t>(log[i].first));
            text(log[i].second, DecodeReply::maxTextBytes);
        }
    }
    std::string out;

private:
    SharedPixelsOut* shared;
};

// Mirrors Writer field for field, reporting every failure as false; sharedUsed counts how far the
// shared region has been consumed, in reply order.
class Reader {
public:
    Reader(const ReadExact& read, const SharedPixels& shared) : read(read), shared(shared) {}
    template <class T>
    bool number(T& value) {
        char bytes[sizeof(T)];
        if (!read(bytes, sizeof(T))) return false;
        std::memcpy(&value, bytes, sizeof(T));
        return true;
    }
    // A zero-length read never calls the callback.
    bool bytes(char* to, size_t n) { return n == 0 || read(to, n); }
    // Grows `to` as the bytes arrive: a reply that declares more than it sends costs no more than it sent.
    bool bytes(std::string& to, uint64_t n) {
        // A declared 200 MB model whose pipe closes after 3 MB allocates only a few megabytes
        // before read fails.
        static constexpr uint64_t chunk = uint64_t{1} << 20;
        to.clear();
        while (n > 0) {
            const size_t part = static_cast<size_t>(std::min(n, chunk));
            const size_t at = to.size();
            to.resize(at + part);  // doubles its capacity as it grows
            if (!read(&to[at], part)) return false;
            n -= part;
        }
        return true;
    }
    bool text(std::string& value, uint32_t cap) {
        uint32_t size = 0;
        // The cap is checked before resizing, so a declared length never drives an allocation past
        // it.
        if (!number(size) || size > cap) return false;
        value.resize(size);
        return size == 0 || read(&value[0], size);
    }
    // The next n bytes of the shared memory; false when they are not within it. Only these bytes, all there, are
    // populated at once: a reply may declare pixels on the pipe that never come.
    bool sharedBytes(char* to, size_t n) {
        // Comparing n with what remains, rather than adding n to sharedUsed, means no large n can
        // overflow past the bound; sharedUsed only grows after this check.
        if (n > shared.size - sharedUsed) return false;
        if (n >= populateFromBytes) populatePages(to, n);
        std::memcpy(to, shared.bytes + sharedUsed, n);
        sharedUsed += n;
        return true;
    }

private:
    const ReadExact& read;
    const SharedPixels& shared;
    size_t sharedUsed = 0;
};

Writer replyStart(const LogCapture& log, ReplyStatus status, SharedPixelsOut* shared = nullptr) {
    // Each reply's images start at the beginning of the region, matching Reader, whose sharedUsed
    // starts at zero for each reply.
    if (shared) shared->used = 0;
    Writer w(shared);
    w.number(replyMagic);
    w.number(static_cast<uint8_t>(status));
    w.log(log);
    return w;
}

bool readLog(Reader& r, LogCapture& log, std::string& problem) {
    uint32_t count = 0;
    // The comma expression sets `problem` and returns false in one statement.
    if (!r.number(count)) return problem = "it ended early", false;
    if (count > DecodeReply::maxLogEntries) return problem = "it holds too many log entries", false;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t level = 0;
        std::string message;
        if (!r.number(level) || !r.text(message, DecodeReply::maxTextBytes))
            return problem = "a log entry is damaged", false;
        if (level < LOG_ERROR || level > LOG_INFO) return problem = "a log entry has no known level", false;
        // Each stored message passes through printableName before the viewer keeps it.
        log.emplace_back(static_cast<LogLevel>(level), printableName(message));
    }
    return true;
}

// `budget`: the bytes the reply may still take; the image's are taken from it.
bool readImage(Reader& r, const ImageLimit& limit, uint64_t& budget, osg::ref_ptr<osg::Image>& image,
               std::string& problem) {
    uint32_t width = 0, height = 0, pixelFormat = 0, dataType = 0, packing = 0;
    uint8_t origin = 0, place = 0;
    uint64_t size = 0;
    // All header fields are read before any is checked; nothing is allocated until every check has
    // passed.
    if (!r.number(width) || !r.number(height) || !r.number(pixelFormat) || !r.number(dataType) || !r.number(packing) ||
        !r.number(origin) || !r.number(size) || !r.number(place))
        return problem = "it ended early", false;
    if (width < 1 || height < 1 || width > limit.width || height > limit.height)
        return problem = "its image is empty or larger than its limit", false;
    if (!oneOf(pixelFormat, pixelFormats) || !oneOf(dataType, dataTypes) || !oneOf(packing, packings) ||
        origin > osg::Image::TOP_LEFT)
        return problem = "its image has an unknown pixel format", false;
    // Recomputing the size from the checked fields ties the allocation to width, height and
    // format: a reply cannot declare more bytes than its image needs.
    if (size != osg::Image::computeImageSizeInBytes(width, height, 1, pixelFormat, dataType, packing))
        return problem = "its image's bytes do not match its size", false;
    // Checked before subtracting, so the budget never wraps below zero.
    if (size > budget) return problem = "its images are too large", false;
    if (place != inReply && place != inShared) return problem = "its image is in no known place", false;
    budget -= size;
    // The size is that of a picture within the limit (at most 128 MB): read into its place at once.
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[size]);
    if (!data) return problem = "out of memory", false;
    char* to = reinterpret_cast<char*>(data.get());
    if (place == inShared && !r.sharedBytes(to, size)) return problem = "its image passes the shared memory", false;
    if (place == inReply && !r.bytes(to, size)) return problem = "it ended early", false;
    image = new osg::Image;
    // The image takes the array released from unique_ptr and frees it with delete[], as
    // USE_NEW_DELETE says; the pixel format also serves as the internal format.
    image->setImage(width, height, 1, static_cast<GLint>(pixelFormat), pixelFormat, dataType, data.release(),
                    osg::Image::USE_NEW_DELETE, packing);
    image->setOrigin(static_cast<osg::Image::Origin>(origin));
    return true;
}

bool readModel(Reader& r, DecodeReply& reply, std::string& problem) {
    uint64_t size = 0;
    if (!r.number(size)) return problem = "it ended early", false;
    // The model's bytes count against maxModelBytes, and its images share what is left: a 200 MB
    // model leaves its images 56 MB together.
    if (size == 0 || size > DecodeReply::maxModelBytes) return problem = "its model is empty or too large", false;
    if (!r.bytes(reply.model, size)) return problem = "it ended early", false;
    uint32_t images = 0;
    if (!r.number(images)) return problem = "it ended early", false;
    if (images > DecodeReply::maxModelImages) return problem = "its model has too many images", false;
    uint64_t budget = DecodeReply::maxModelBytes - size;
    // One slot per declared image, filled in order; a failure stops at the first bad image.
    reply.modelImages.resize(images);
    for (osg::ref_ptr<osg::Image>& image : reply.modelImages) {
        // Model images are checked against a default ImageLimit, not the request's limit.
        if (!readImage(r, ImageLimit(), budget, image, problem)) return false;
    }
    return true;
}

}  // namespace

std::string encodeDecodeRequest(const DecodeRequest& request) {
    Writer w;
    // Fields go out as kind, width and height as int64, then the path, the order readDecodeRequest
    // expects.
    w.number(static_cast<uint8_t>(request.kind));
    w.number(static_cast<int64_t>(request.limit.width));
    w.number(static_cast<int64_t>(request.limit.height));
    w.text(request.path, maxPathBytes);
    return std::move(w.out);
}

bool readDecodeRequest(const ReadExact& read, DecodeRequest& request) {
    // Requests carry no shared pixels, so the reader is given an empty region.
    const SharedPixels none;
    Reader r(read, none);
    uint8_t kind = 0;
    int64_t width = 0, height = 0;
    // request.path is filled before the checks, so a rejected request may still leave it changed.
    if (!r.number(kind) || !r.number(width) || !r.number(height) || !r.text(request.path, maxPathBytes)) return false;
    if (kind != uint8_t(DecodeKind::image) && kind != uint8_t(DecodeKind::model) && kind != uint8_t(DecodeKind::shapes))
        return false;
    // Both sides must lie between 1 and maxRequestSide.
    if (width < 1 || height < 1 || width > maxRequestSide || height > maxRequestSide) return false;
    request.kind = static_cast<DecodeKind>(kind);
    request.limit = ImageLimit{width, height};
    return true;
}

// The helper renames each texture's image with this and the viewer resolves names through it, so
// both must map the same index to the same name.
std::string modelImageName(size_t index) { return "decoded-image-" + std::to_string(index); }

bool fitsReply(const osg::Image& image) {
    // Mirrors readImage's format checks on the helper's side, also requiring pixel data and a
    // single layer.
    return image.data() && image.s() >= 1 && image.t() >= 1 && image.r() == 1 &&
           image.s() <= ImageLimit::anyImageSide && image.t() <= ImageLimit::anyImageSide &&
           oneOf(image.getPixelFormat(), pixelFormats) && oneOf(image.getDataType(), dataTypes) &&
           oneOf(image.getPacking(), packings) && image.getOrigin() <= osg::Image::TOP_LEFT;
}

std::string encodeImageReply(const LogCapture& log, const osg::Image& image, SharedPixelsOut* shared) {
    Writer w = replyStart(log, decoded, shared);
    w.image(image);
    return std::move(w.out);
}

std::string encodeModelReply(const LogCapture& log, const std::string& model,
                             const std::vector<const osg::Image*>& images, SharedPixelsOut* shared) {
    Writer w = replyStart(log, decoded, shared);
    // The model's length goes out as 64 bits, then its bytes, the image count and the images in
    // index order.
    w.number(static_cast<uint64_t>(model.size()));
    w.out += model;
    w.number(static_cast<uint32_t>(images.size()));
    for (const osg::Image* image : images) w.image(*image);
    return std::move(w.out);
}

std::string encodeFailureReply(const LogCapture& log, const std::string& error) {
    // No shared region is passed, as a failure reply carries no pixels.
    Writer w = replyStart(log, failed);
    w.text(error, DecodeReply::maxTextBytes);
    return std::move(w.out);
}

bool readDecodeReply(const ReadExact& read, const DecodeRequest& request, const SharedPixels& shared,
                     DecodeReply& reply, std::string& problem) {
    Reader r(read, shared);
    uint32_t magic = 0;
    uint8_t status = 0;
    if (!r.number(magic) || !r.number(status)) return problem = "it ended early", false;
    if (magic != replyMagic || (status != decoded && status != failed)) return problem = "it is no reply", false;
    if (!readLog(r, reply.log, problem)) return false;
    // A well-formed failure reply returns true with decoded left false and the reason made
    // printable.
    if (status == failed) {
        if (!r.text(reply.error, DecodeReply::maxTextBytes)) return problem = "its reason is damaged", false;
        reply.error = printableName(reply.error);
        return true;
    }
    // Set before the value is read; on a false return the whole reply is to be discarded.
    reply.decoded = true;
    if (request.kind == DecodeKind::image) {
        // A single image is bounded by the request's limit instead of a byte budget.
        uint64_t budget = std::numeric_limits<uint64_t>::max();
        return readImage(r, request.limit, budget, reply.image, problem);
    }
    return readModel(r, reply, problem);
}
