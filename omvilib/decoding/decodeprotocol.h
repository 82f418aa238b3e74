#pragma once

#include <cstdint>
#include <functional>
#include <osg/Image>
#include <osg/ref_ptr>
#include <string>
#include <vector>

#include "omvilib/base/xputils.h"
#include "omvilib/formats/imageheader.h"

// The messages between the viewer and its decoding helper (omvidecode), one request and one reply at a time over a
// pair of pipes. The viewer trusts nothing in a reply: every count is checked against a cap before anything is
// allocated, and an image's bytes must match its size and pixel format exactly.

enum class DecodeKind : uint8_t {
    image = 'I',   // an image file, its pixels sent back
    model = 'M',   // a model file and the files it names, sent back in the scene library's binary format and
                   // its textures' images as pixels beside it
    shapes = 'S',  // a shapefile, sent back as a model
};

struct DecodeRequest {
    DecodeKind kind = DecodeKind::image;
    std::string path;
    ImageLimit limit;  // images only
};

// Reads exactly n bytes into `to`; false when they cannot be had (end, error, a limit of the reader's own).
using ReadExact = std::function<bool(char* to, size_t n)>;

std::string encodeDecodeRequest(const DecodeRequest& request);
// False at the end of the input or on a damaged request.
bool readDecodeRequest(const ReadExact& read, DecodeRequest& request);

// What the helper answers for one file: its log entries for the file, then either why it failed or the value.
struct DecodeReply {
    static constexpr uint32_t maxLogEntries = 64;
    static constexpr uint32_t maxTextBytes = 2048;
    // A model with its images, beyond which the viewer takes none.
    static constexpr uint64_t maxModelBytes = uint64_t{256} << 20;
    static constexpr uint32_t maxModelImages = 4096;

    LogCapture log;
    bool decoded = false;
    bool stopped = false;  // not decoded because the job waiting for it was cancelled: no fault of the file
    std::string error;     // why not, when the helper says more than its log
    osg::ref_ptr<osg::Image> image;
    std::string model;  // the model in the scene library's binary format, naming its images by modelImageName()
    std::vector<osg::ref_ptr<osg::Image>> modelImages;
};

// Memory the viewer shares with one helper, where a reply's pixels may lie instead of on the reply pipe: a texture
// then costs a copy in each process, not a pipe's copies and its hand-overs between them. The viewer makes it and
// fixes its size; it lays the images out itself, one after the other from the start in the order of the reply, so
// no place in it comes from a helper.
struct SharedPixels {
    const char* bytes = nullptr;  // the viewer's read-only view
    size_t size = 0;
};

// The helper's writable view of the same memory, filled from the start for each reply.
struct SharedPixelsOut {
    char* bytes = nullptr;
    size_t size = 0;
    size_t used = 0;
};

// The name by which a model in a reply refers to its image of that index.
std::string modelImageName(size_t index);
// Whether a reply can carry the image's pixels: its format, data type, packing and origin are ones the viewer takes
// (an image plug-in's), it has one layer and at most ImageLimit::anyImageSide texels a side.
bool fitsReply(const osg::Image& image);

// An image's pixels go to `shared` where what is left of it holds them, otherwise into the reply.
std::string encodeImageReply(const LogCapture& log, const osg::Image& image, SharedPixelsOut* shared = nullptr);
// `images` as fitsReply() allows, by their index in the model's names.
std::string encodeModelReply(const LogCapture& log, const std::string& model,
                             const std::vector<const osg::Image*>& images, SharedPixelsOut* shared = nullptr);
std::string encodeFailureReply(const LogCapture& log, const std::string& error);

// Reads the reply to a request of this kind (for images, within the request's limit), taking the pixels it places in
// `shared` from there. False with `problem` set when the bytes are not a reply that the request allows; then nothing
// of it may be used.
bool readDecodeReply(const ReadExact& read, const DecodeRequest& request, const SharedPixels& shared,
                     DecodeReply& reply, std::string& problem);
