/*
 * Builds text labels whose glyph layout waits for the update traversal. DeferredText copies its
 * string, and a one-shot drawable callback hands that string to the text. TextPanel puts such a
 * text, black and in the XZ plane, on a billboard that turns about its point and draws in the
 * transparent bin. Its node callback measures the text in each traversal and, once the text has an
 * extent, adds a translucent white quad behind it and removes itself.
 */
#include "omvilib/osgutils.h"

#include <cstring>
#include <osg/BlendFunc>

namespace {

constexpr float panelCharacterSize = 15.0f;
constexpr float panelMaximumHeight = 15.0f;
constexpr float backingAlpha = 0.5f;
// The backing lies this far behind the text, away from the viewer.
constexpr float backingOffset = 1.0f;

}  // namespace

DeferredText::DeferredText(const char* text, osgText::String::Encoding encoding) : encoding(encoding) {
    if (!text) return;
    // The copy includes the terminator, so "ab" takes 3 bytes.
    const size_t size = strlen(text) + 1;
    str.reset(new char[size]);
    memcpy(str.get(), text, size);
    setUpdateCallback(new DeferredTextUpdateCallback);
}

void DeferredTextUpdateCallback::update(osg::NodeVisitor*, osg::Drawable* drawable) {
    osg::ref_ptr<DeferredTextUpdateCallback> keepAlive(this);  // removing the callback below releases it
    auto* text = static_cast<DeferredText*>(drawable);
    if (text->str) {
        text->setText(text->str.get(), text->encoding);
        text->str.reset();
    }
    drawable->setUpdateCallback(nullptr);
}

TextPanel::TextPanel(const char* str, osgText::String::Encoding encoding, float border)
    : text(new DeferredText(str, encoding)), border(border) {
    setMode(POINT_ROT_WORLD);
    text->setAxisAlignment(osgText::Text::XZ_PLANE);
    text->setColor(osg::Vec4(0, 0, 0, 1));
    text->setCharacterSize(panelCharacterSize, 1.0f);
    text->setLayout(osgText::Text::LEFT_TO_RIGHT);
    text->setAlignment(osgText::Text::LEFT_TOP);
    text->setDrawMode(osgText::Text::TEXT);
    text->setCharacterSizeMode(osgText::Text::OBJECT_COORDS);
    text->setMaximumHeight(panelMaximumHeight);
    addDrawable(text);
    osg::StateSet* state = getOrCreateStateSet();
    state->setMode(GL_BLEND, osg::StateAttribute::ON);
    state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    setUpdateCallback(new TextPanelUpdateCallback);
}

osg::Geometry* TextPanel::createXZRect(const osg::Vec3& origin, float width, float height, float alpha) {
    osg::ref_ptr<osg::Geometry> rect = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    // Vertices go top-left, bottom-left, bottom-right, top-right. Seen from -y with z up this
    // order is counter-clockwise, so the front face looks along the normal (0, -1, 0).
    vertices->push_back(origin);
    vertices->push_back(origin + osg::Vec3(0, 0, -height));
    vertices->push_back(origin + osg::Vec3(width, 0, -height));
    vertices->push_back(origin + osg::Vec3(width, 0, 0));
    rect->setVertexArray(vertices.get());
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    normals->push_back(osg::Vec3(0, -1, 0));
    rect->setNormalArray(normals.get(), osg::Array::BIND_OVERALL);
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1, 1, 1, alpha));
    rect->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    rect->addPrimitiveSet(new osg::DrawArrays(osg::PrimitiveSet::QUADS, 0, 4));
    return rect.release();
}

bool TextPanel::addBacking() {
    text->update();
    const osg::BoundingBox box = text->computeBoundingBox();
    const float width = box.xMax() - box.xMin();
    // An invalid box or a zero width, as for a string not yet applied, makes the callback try
    // again in the next traversal. The negated test also refuses a NaN width.
    if (!box.valid() || !(width > 0.0f)) return false;
    const osg::Vec3 p = text->getPosition();
    // The text is aligned left-top, so its position is its top-left corner, and the border grows
    // the quad to the left and up. Example: position (0, 0, 0), border 2 and a text 40 by 15 give
    // origin (-2, 1, 2) and a quad 44 by 19.
    const osg::Vec3 origin(p.x() - border, p.y() + backingOffset, p.z() + border);
    addDrawable(createXZRect(origin, width + 2 * border, box.zMax() - box.zMin() + 2 * border, backingAlpha));
    return true;
}

void TextPanelUpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv) {
    osg::ref_ptr<TextPanelUpdateCallback> keepAlive(this);  // removing the callback below releases it
    auto* panel = static_cast<TextPanel*>(node);
    // addBacking runs before traverse. In the traversal that first applies the string it still
    // sees no extent, so it succeeds only in a later one.
    if (panel->addBacking()) panel->setUpdateCallback(nullptr);
    // The text's own update callback runs only if the traversal goes on to the panel's drawables.
    traverse(node, nv);
}
