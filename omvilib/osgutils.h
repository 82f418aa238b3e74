#pragma once

#include <memory>
#include <osg/Billboard>
#include <osg/Drawable>
#include <osg/Geometry>
#include <osg/NodeCallback>
#include <osgText/Font>
#include <osgText/Text>

// A text built off the main thread: it keeps its string and gives it to the text only in its first
// update traversal, so no glyphs are laid out on the thread that made it.
class DeferredText : public osgText::Text {
public:
    // A null text gives an empty text that stays empty unless its owner sets a string.
    DeferredText(const char* text, osgText::String::Encoding encoding);

protected:
    ~DeferredText() override = default;

private:
    friend class DeferredTextUpdateCallback;

    std::unique_ptr<char[]> str;  // pending copy, released once applied
    osgText::String::Encoding encoding;
};

// Applies a DeferredText's pending string, then removes itself.
class DeferredTextUpdateCallback : public osg::Drawable::UpdateCallback {
public:
    void update(osg::NodeVisitor* nv, osg::Drawable* drawable) override;
};

// A billboard that shows one deferred text on a translucent white backing, added once the text has been
// laid out (in an update traversal, on the main thread).
class TextPanel : public osg::Billboard {
public:
    TextPanel(const char* text, osgText::String::Encoding encoding, float border);

    void setFont(osgText::Font* font) { text->setFont(font); }
    DeferredText* getText() const { return text; }

    // One quad in the plane y = origin.y, from origin to the right (+x) and down (-z). The caller owns it.
    static osg::Geometry* createXZRect(const osg::Vec3& origin, float width, float height, float alpha);

protected:
    ~TextPanel() override = default;

private:
    friend class TextPanelUpdateCallback;

    // True once the backing has been added; false while the text has no extent yet.
    bool addBacking();

    DeferredText* text;  // held alive as the billboard's first drawable
    float border;
};

// Tries to add a panel's backing in every update traversal until it succeeds, then removes itself.
class TextPanelUpdateCallback : public osg::NodeCallback {
public:
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;
};
