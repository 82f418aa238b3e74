#pragma once

#include <istream>
#include <osg/Image>
#include <osgDB/ReaderWriter>

#include "omvilib/formats/readerwriterquad.h"

// Decodes a ".qcol" stream into an n x n RGBA image holding the body bytes as they are: image row t is tile
// column i = t, so texel (s, t) is sample (i = t, j = s).
QuadReadError decodeQcolImage(std::istream& in, osg::ref_ptr<osg::Image>& image);

// Stateless: one instance serves every thread at once.
class ReaderWriterQcol : public osgDB::ReaderWriter {
public:
    // The image holds 4*n*n bytes counted in 32 unsigned bits.
    static constexpr int32_t maxSamplesPerSide = 32767;

    const char* className() const override;
    bool acceptsExtension(const std::string& extension) const override;
    ReadResult readImage(const std::string& file, const Options* options) const override;
    ReadResult readImage(std::istream& in, const Options* options) const override;

    ReadResult readQcolStream(std::istream& in) const;

    // Reads a tile without the registry; a new image the caller takes over, or null.
    static osg::Image* readSimple(const char* path);
};
