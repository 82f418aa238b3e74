#include "omvilib/decoding/decodeserver.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <osg/Node>
#include <osgDB/Registry>
#include <sstream>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "omvilib/decoding/guardedread.h"
#include "omvilib/decoding/helpermodel.h"
#include "omvilib/decoding/modelcheck.h"
#include "omvilib/decoding/pipewrite.h"
#include "omvilib/decoding/readerallowlist.h"
#include "omvilib/decoding/shapefileshapes.h"

namespace {

constexpr const char* shapefileFormat = "shp";
// Far more than a request of the viewer's takes.
constexpr size_t requestBufferBytes = 4096;

// The model names each of its textures' images, which go beside it as pixels: the viewer reads no image data that
// the scene library's model reader laid out.
osg::ref_ptr<osgDB::Options> imagesByName() { return new osgDB::Options("WriteImageHint=UseExternal"); }

std::string modelReply(const LogCapture& log, osg::ref_ptr<osg::Node> model, SharedPixelsOut* shared) {
    if (!model) return encodeFailureReply(log, std::string());
    inlineProxyNodes(model);
    const std::string refusal = modelRefusal(*model);
    if (!refusal.empty()) return encodeFailureReply(log, refusal);
    const std::vector<osg::Image*> images = textureImages(*model);
    if (images.size() > DecodeReply::maxModelImages) return encodeFailureReply(log, "it has too many images");
    for (size_t i = 0; i < images.size(); ++i) {
        if (!fitsReply(*images[i]))
            return encodeFailureReply(log, "an image has a pixel layout the viewer does not take");
        images[i]->setFileName(modelImageName(i));
    }
    osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension(helperModelFormat);
    if (!writer) return encodeFailureReply(log, "the model writer is missing");
    std::ostringstream out;
    const osg::ref_ptr<osgDB::Options> options = imagesByName();
    if (!writer->writeNode(*model, out, options.get()).success())
        return encodeFailureReply(log, "it cannot be written for the viewer");
    return encodeModelReply(log, out.str(), {images.begin(), images.end()}, shared);
}

std::string decode(const DecodeRequest& request, const LogCapture& log, SharedPixelsOut* shared) {
    switch (request.kind) {
        case DecodeKind::image: {
            const osg::ref_ptr<osg::Image> image = readAllowedImageFile(request.path, request.limit);
            if (!image) return encodeFailureReply(log, std::string());
            // Its header said otherwise: the decoder read another header than the check did.
            if (image->s() > request.limit.width || image->t() > request.limit.height || image->r() != 1)
                return encodeFailureReply(log, "it decodes to " + std::to_string(image->s()) + " x " +
                                                   std::to_string(image->t()) + " pixels, more than " +
                                                   std::to_string(request.limit.width) + " x " +
                                                   std::to_string(request.limit.height));
            return encodeImageReply(log, *image, shared);
        }
        case DecodeKind::model:
            return modelReply(log, readAllowedNodeFile(request.path), shared);
        case DecodeKind::shapes:
            return modelReply(log, readShapefileHere(request.path), shared);
    }
    return encodeFailureReply(log, "unknown request");
}

// Reads a request's fields out of what one read of the pipe brought, as the viewer writes a request at once: a file
// costs one system call here, not one for each field.
class RequestReader {
public:
    explicit RequestReader(int fd) : fd(fd) {}
    bool read(char* to, size_t n) {
        while (n > 0) {
            if (begin == end) {
                const ssize_t got = ::read(fd, buffer, sizeof(buffer));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return false;
                begin = 0;
                end = static_cast<size_t>(got);
            }
            const size_t part = std::min(n, end - begin);
            std::memcpy(to, buffer + begin, part);
            begin += part;
            to += part;
            n -= part;
        }
        return true;
    }

private:
    const int fd;
    char buffer[requestBufferBytes];
    size_t begin = 0, end = 0;
};

// This file's processor time from now on; the limit counts the whole process.
void limitProcessorTime(int seconds) {
#ifndef _WIN32
    rusage usage{};
    rlimit limit{};
    if (getrusage(RUSAGE_SELF, &usage) != 0 || getrlimit(RLIMIT_CPU, &limit) != 0) return;
    const rlim_t used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
    limit.rlim_cur = used + static_cast<rlim_t>(seconds);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_CPU, &limit);
#else
    (void)seconds;
#endif
}

}  // namespace

osg::ref_ptr<osg::Node> readShapefileHere(const std::string& path) {
    osgDB::ReaderWriter* reader = osgDB::Registry::instance()->getReaderWriterForExtension(shapefileFormat);
    if (!reader) return nullptr;
    return readGuarded(path, [&]() -> osg::ref_ptr<osg::Node> {
        osg::ref_ptr<osg::Node> shapes = reader->readNode(path, nullptr).getNode();
        if (!shapes) return nullptr;
        fillShapeRings(*shapes);
        colourShapes(*shapes);
        return shapes;
    });
}

std::string decodeHere(const DecodeRequest& request, SharedPixelsOut* shared) {
    // The read's entries go to the viewer's log with the reply, which is encoded after the last of them.
    LogCapture log;
    setThreadLogCapture(&log);
    std::string reply = decode(request, log, shared);
    setThreadLogCapture(nullptr);
    return reply;
}

int serveDecodeRequests(int in, int out, int cpuSeconds, SharedPixelsOut* shared) {
    RequestReader reader(in);
    const ReadExact read = [&reader](char* to, size_t n) { return reader.read(to, n); };
    DecodeRequest request;
    while (readDecodeRequest(read, request)) {
        limitProcessorTime(cpuSeconds);
        if (!writeAll(out, decodeHere(request, shared))) return 1;
    }
    return 0;
}
