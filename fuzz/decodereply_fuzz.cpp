// The viewer's side of the decoding helpers' protocol: whatever bytes a helper sends back, a reply is either refused
// or holds an image within the request's limit whose bytes match its size and format exactly, a model within its
// cap with such images, and log entries fit for the log, whether the pixels come in the reply or from the memory shared
// with the helper. The first byte picks the request (its kind and limit) and the size of that memory, the rest is the
// reply.
#include <cstdlib>
#include <cstring>
#include <string>

#include "omvilib/base/pathcheck.h"
#include "omvilib/decoding/decodeprotocol.h"

namespace {

void touchImage(const osg::Image* image, const ImageLimit& limit) {
    if (!image || image->s() < 1 || image->t() < 1 || image->r() != 1 || image->s() > limit.width ||
        image->t() > limit.height)
        std::abort();
    // Every byte a texture upload reads is there: touch the last one.
    const unsigned bytes = image->getTotalSizeInBytes();
    if (bytes == 0) std::abort();
    volatile unsigned char last = image->data()[bytes - 1];
    (void)last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static constexpr DecodeKind kinds[] = {DecodeKind::image, DecodeKind::model, DecodeKind::shapes};
    static constexpr int64_t sides[] = {1, 64, 258, ImageLimit::anyImageSide};
    DecodeRequest request;
    request.kind = kinds[data[0] % 3];
    request.limit = ImageLimit{sides[(data[0] >> 2) % 4], sides[(data[0] >> 4) % 4]};
    request.path = "fuzz";
    // Whatever the helper wrote there: the bytes do not matter, only where they end.
    static constexpr size_t sharedSizes[] = {0, 16, 4096, 1 << 20};
    static const std::string sharedBytes(sharedSizes[3], '\x5a');
    const SharedPixels shared{sharedBytes.data(), sharedSizes[(data[0] >> 6) % 4]};
    size_t at = 1;
    const ReadExact read = [&](char* to, size_t n) {
        if (n > size - at) return false;
        std::memcpy(to, data + at, n);
        at += n;
        return true;
    };
    DecodeReply reply;
    std::string problem;
    if (!readDecodeReply(read, request, shared, reply, problem)) {
        if (problem.empty()) std::abort();
        return 0;
    }
    if (reply.log.size() > DecodeReply::maxLogEntries) std::abort();
    for (const auto& [level, message] : reply.log) {
        if (level < LOG_ERROR || level > LOG_INFO || hasControlCharacter(message)) std::abort();
    }
    if (!reply.decoded) {
        if (reply.image || !reply.model.empty() || hasControlCharacter(reply.error)) std::abort();
        return 0;
    }
    if (request.kind != DecodeKind::image) {
        if (reply.image || reply.model.empty() || reply.model.size() > DecodeReply::maxModelBytes ||
            reply.modelImages.size() > DecodeReply::maxModelImages)
            std::abort();
        for (const osg::ref_ptr<osg::Image>& image : reply.modelImages) touchImage(image.get(), ImageLimit());
        return 0;
    }
    touchImage(reply.image.get(), request.limit);
    return 0;
}
