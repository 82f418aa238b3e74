#pragma once

#include <memory>
#include <osg/Image>
#include <osg/Node>
#include <osg/ref_ptr>
#include <string>

#include "omvilib/decoding/decodepool.h"
#include "omvilib/formats/imageheader.h"

// Files from outside that the scene library's plug-ins decode (images, models, shapefiles) are decoded by helper
// processes once a pool of them is installed: a decoder that crashes, loops or allocates without end costs the one
// file (one ERROR naming it and why), never the program. The allow-list's checks and an image's header check run
// first, here, as the cheap refusal. A file that failed is not decoded again until it changes. Programs
// without a pool (the helper itself, the tools, the tests) decode in their own process. The program's own formats
// (terrain tiles, coarse colours, grids) are never sent out.

// The helper program beside the running program.
std::string decodeHelperBesideProgram();

#ifndef _WIN32
// Whether the helper at path is an executable regular file; when it is not, one ERROR names the path, since every
// file sent to it would fail. Main thread, at start.
bool checkDecodeHelper(const std::string& path);
#endif

// Sends every later decode to the pool (null: to this process again). Main thread, at start, before anything is
// read.
void installDecodePool(std::unique_ptr<DecodePool> pool);

// Null when refused, missing or not decoded. Any thread.
osg::ref_ptr<osg::Image> decodeOutsideImage(const std::string& path, const ImageLimit& limit = ImageLimit());
// A user's import is watched by its job: it is told how far the helper has read, and its cancel stops the file at
// once (null, nothing logged, no failure remembered). Where the decode fails, `reason` (when given) is set to why, as
// the file's ERROR says it (the same when the file failed before), where the helper or the pool knows why (a limit
// passed, a crash, a model refused); it stays empty where the reader merely failed.
osg::ref_ptr<osg::Node> decodeOutsideModel(const std::string& path, const DecodeWatch& watch = DecodeWatch(),
                                           std::string* reason = nullptr);
osg::ref_ptr<osg::Node> decodeOutsideShapes(const std::string& path, const DecodeWatch& watch = DecodeWatch(),
                                            std::string* reason = nullptr);
