#pragma once

#include <osg/Node>
#include <string>
#include <vector>

#include "support/loopback_http_server.h"

// The system font that tests serve as a storage's text font.
extern const char* const servedFontFile;

// Answers a request for the text font of a storage at the server's root ("//fonts/times.ttf") with that font, and
// every other request with 404.
LoopbackHttpServer::Handler servingTheFont();

// The file names of the fonts of every text below the node, in the order met.
std::vector<std::string> textFontFiles(osg::Node* node);
