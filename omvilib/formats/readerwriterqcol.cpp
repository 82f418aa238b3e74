/*
 * Reads ".qcol" colour tiles as RGBA images, read-only. decodeQcolImage reads header and raw body
 * through readQuadTileBytes under this format's own side limit and hands the body array to a new
 * image without copying it. Registry reads go through readDataFile and readQcolStream, which logs
 * any error and reports the file as not handled; readSimple does the same from a path without the
 * registry.
 */
#include "omvilib/formats/readerwriterqcol.h"

#include <fstream>
#include <osgDB/FileNameUtils>

#include "omvilib/formats/readerwritersupport.h"

QuadReadError decodeQcolImage(std::istream& in, osg::ref_ptr<osg::Image>& image) {
    image = nullptr;
    QuadTileBytes tile;
    const QuadReadError error = readQuadTileBytes(in, ReaderWriterQcol::maxSamplesPerSide, tile);
    if (error != QuadReadError::None) return error;
    const int32_t n = tile.samplesPerSide;
    image = new osg::Image;
    // release() passes the array to the image; USE_NEW_DELETE matches the array new of
    // QuadTileBytes, and packing 1 keeps rows unpadded.
    image->setImage(n, n, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, tile.body.release(), osg::Image::USE_NEW_DELETE, 1);
    return QuadReadError::None;
}

const char* ReaderWriterQcol::className() const { return "Qcol Binary Data Reader/Writer"; }

bool ReaderWriterQcol::acceptsExtension(const std::string& extension) const {
    return osgDB::equalCaseInsensitive(extension, "qcol");
}

osgDB::ReaderWriter::ReadResult ReaderWriterQcol::readImage(const std::string& file, const Options* options) const {
    return readDataFile(*this, file, options, [this, &file](std::istream& in) {
        ReadResult result = readQcolStream(in);
        // The file name is set only when decoding gave an image.
        if (result.getImage()) result.getImage()->setFileName(file);
        return result;
    });
}

osgDB::ReaderWriter::ReadResult ReaderWriterQcol::readImage(std::istream& in, const Options*) const {
    return readQcolStream(in);
}

osgDB::ReaderWriter::ReadResult ReaderWriterQcol::readQcolStream(std::istream& in) const {
    osg::ref_ptr<osg::Image> image;
    const QuadReadError error = decodeQcolImage(in, image);
    if (error != QuadReadError::None) {
        logQuadReadError(error);
        return ReadResult(ReadResult::FILE_NOT_HANDLED);
    }
    return ReadResult(image.get());
}

osg::Image* ReaderWriterQcol::readSimple(const char* path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) return nullptr;
    osg::ref_ptr<osg::Image> image;
    // Logs nothing for None; on an error the image stays null and null is returned.
    logQuadReadError(decodeQcolImage(in, image));
    return image.release();
}
