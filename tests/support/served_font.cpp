/*
 * Serves one system font to a loopback HTTP server and lists the fonts used by text drawables
 * below a node. servingTheFont reads the file once and captures its bytes in the handler, so every
 * request is answered from memory.
 */
#include "served_font.h"

#include <osg/NodeVisitor>
#include <osgText/Text>

#include "support/tempdir.h"

const char* const servedFontFile = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";

LoopbackHttpServer::Handler servingTheFont() {
    const std::string font = readFile(servedFontFile);
    return [font](const std::string& request) {
        // The path must match exactly, doubled leading slash included; any other path gets 404
        // with the body "no".
        const bool isFont = LoopbackHttpServer::requestPath(request) == "//fonts/times.ttf";
        return LoopbackHttpServer::Reply{
            {isFont ? LoopbackHttpServer::response(200, font) : LoopbackHttpServer::response(404, "no")}};
    };
}

namespace {

class TextFonts : public osg::NodeVisitor {
public:
    // TRAVERSE_ALL_CHILDREN visits every child, including inactive children of switches.
    TextFonts() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Drawable& drawable) override {
        // A text without a font adds an empty name, keeping one entry per text.
        if (auto* text = dynamic_cast<osgText::Text*>(&drawable))
            files.push_back(text->getFont() ? text->getFont()->getFileName() : std::string());
    }
    std::vector<std::string> files;
};

}  // namespace

std::vector<std::string> textFontFiles(osg::Node* node) {
    TextFonts visitor;
    node->accept(visitor);
    return visitor.files;
}
