#pragma once

#include <cstdint>
#include <osg/Image>
#include <osg/Node>

// What a decoded model or image takes of the viewer's memory while it is kept, as far as its own structure tells.

// One node, drawable or primitive set, its lists of parents and children included.
constexpr int64_t decodedObjectBytes = 400;

// The image's pixels with their mipmaps.
int64_t decodedBytes(const osg::Image& image);
// Every node and drawable of the model (each counted once, however often the model shares it), their arrays and
// primitive sets, and the images of their textures.
int64_t decodedBytes(osg::Node& model);
