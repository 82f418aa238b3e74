#pragma once

#include <osg/Node>
#include <string>

#include "omvilib/decoding/decodeprotocol.h"

// The decoding helper's side: files from outside decoded by the scene library's plug-ins in this process, which the
// viewer started with limits and may lose.

// The shapefile plug-in itself, past the registry and its allow-list of readers, which has no place for the format:
// the plug-in reads the file and the attribute table beside it and names no other file. The shapes come filled with
// their holes and coloured (shapefileshapes.h). Null when it fails.
osg::ref_ptr<osg::Node> readShapefileHere(const std::string& path);

// The reply to one request: the image's pixels, the model rewritten in the scene library's binary format with its
// images inlined and its proxy nodes resolved, or why the file cannot be decoded; with the log entries of the read.
// Pixels go to `shared` where they fit (null: none shared).
std::string decodeHere(const DecodeRequest& request, SharedPixelsOut* shared = nullptr);

// Answers requests read from `in` on `out` until `in` ends; each file may take cpuSeconds of processor time, beyond
// which the process is ended. The exit status.
int serveDecodeRequests(int in, int out, int cpuSeconds, SharedPixelsOut* shared);
