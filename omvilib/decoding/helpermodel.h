#pragma once

#include <osg/Image>
#include <osg/Node>
#include <osg/ref_ptr>
#include <string>
#include <vector>

// A model comes back from a decoding helper in the scene library's binary format, naming its textures' images, which
// come beside it as checked pixels. The viewer reads it with the scene library's reader for that format, which then
// loads no file of any kind and finds each image it names among those pixels.

constexpr const char* helperModelFormat = "osgb";

// The model of the helper's bytes when they read as a model fit to draw (modelRefusal()) whose textures hold only
// `images` (by their names, modelImageName()); otherwise null with `error` saying why. `path` names the file the
// model came from in a failure's log line. Any thread.
osg::ref_ptr<osg::Node> readHelperModel(const std::string& path, const std::string& bytes,
                                        const std::vector<osg::ref_ptr<osg::Image>>& images, std::string& error);
