#pragma once

#include <osg/Image>
#include <osg/Node>
#include <osg/Shape>
#include <osg/ref_ptr>
#include <osgText/Font>
#include <string>

#include "omvilib/formats/imageheader.h"

// The scene library picks a plug-in by a file's name, and its plug-ins include script, archive and network readers.
// Files from outside (a storage's files, a user's own files) are therefore read only through an allow-list of
// readers, and so is every file that such a file names (a model's textures, proxy nodes, external references).

// Puts the allow-list's read-file callback into the scene library's registry. Call it once at start, on the main
// thread before anything is read; later calls do nothing. Every read then obeys it:
// - a file named by a file from outside is read only from that file's folder or below it: names with "://",
//   absolute names (but for one that starts with that folder), names with a ".." step or a folder part with an
//   extension (as archives are entered) are refused, as are extensions outside the allow-list;
// - a file named by a file from outside is refused beyond a nesting depth and beyond a count of named files;
// - a file that a reader finds by name and opens itself (an OBJ model's material library) obeys the same rules but
//   for the extension, and must be a regular file, never a device or a pipe;
// - the program's own reads (its font, the text library's shaders, tests' fixtures) are refused names with "://"
//   and extensions outside the allow-list, the font's and the shader sources'.
// Each refused name gives one ERROR line and a failed read.
void installReaderAllowList();

// Every image, the file read and the files it names, is refused (one ERROR) when its header is damaged or declares
// more than the image limit (imageheader.h): the scene library's decoders trust that size.

// Whether a file from outside may go to a reader: the allow-list is installed, the name holds no "://", its extension
// is allowed, it is a regular file (a missing one is refused silently) and, given a limit, its image header fits it.
// A refusal logs one ERROR. Any thread.
bool admitOutsideFile(const std::string& path, const ImageLimit* imageLimit = nullptr);

// Reads a file from outside through the allow-list: its own extension must be allowed and "://" is refused (the
// path itself is the caller's); the files it names obey the rules above. Null when refused, missing or undecodable;
// also when the allow-list is not installed, which is an ERROR. A reader that throws (a failed allocation
// included) gives null and one ERROR naming the file. Any thread.
osg::ref_ptr<osg::Node> readAllowedNodeFile(const std::string& path);
// The image is refused beyond `limit`.
osg::ref_ptr<osg::Image> readAllowedImageFile(const std::string& path, const ImageLimit& limit = ImageLimit());
osg::ref_ptr<osg::HeightField> readAllowedHeightFieldFile(const std::string& path);
// A storage's text font: a ".ttf" file, read through the font reader.
osg::ref_ptr<osgText::Font> readAllowedFontFile(const std::string& path);
