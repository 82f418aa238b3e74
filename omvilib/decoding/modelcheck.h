#pragma once

#include <osg/Node>
#include <string>
#include <vector>

// A model from outside is drawn only when the scene library can draw it without reading past its arrays or fetching
// more files: the culling and drawing code trusts what a model's reader built.

// Turns every proxy node (whose children the reader already loaded) into a plain group holding those children, so
// that nothing of the model names a file to load later.
void inlineProxyNodes(osg::ref_ptr<osg::Node>& model);

// Why the model must not be drawn, or empty: a node that still loads files (a proxy node, a paged level of detail),
// a primitive that reaches past its geometry's vertices, an array shorter than its binding needs, an image that is
// empty, layered or larger than any image the viewer reads.
std::string modelRefusal(osg::Node& model);

// Every image of the model's textures, each once.
std::vector<osg::Image*> textureImages(osg::Node& model);
