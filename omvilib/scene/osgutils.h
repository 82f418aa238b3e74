#pragma once

#include <memory>
#include <osg/Billboard>
#include <osg/Drawable>
#include <osg/Geometry>
#include <osg/Matrix>
#include <osg/Node>
#include <osg/NodeCallback>
#include <osg/Shape>
#include <osg/Vec3>
#include <osg/Vec4>
#include <osgText/Font>
#include <osgText/Text>
#include <string>

class JobProgress;
class World;

// A text built off the main thread: it keeps its string and gives it to the text only in its first
// update traversal, so no glyphs are laid out on the thread that made it.
class DeferredText : public osgText::Text {
public:
    // A null text gives an empty text that stays empty unless its owner sets a string.
    DeferredText(const char* text, osgText::String::Encoding encoding);

    // The text's extent at its full size in any rotation. The scene library sizes and turns a text to the screen
    // at each draw, and a draw without a camera view (the first frame's compile) shrinks it to nothing: a bound
    // that followed it would let small-feature culling hide the text for good.
    osg::BoundingBox computeBoundingBox() const override;
    // What the laid-out glyphs cover, position included: the extent to frame, not to cull by.
    osg::BoundingBox layoutBound() const;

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

// Grid point (col, row) of a height field as a vertex. A point without data (NaN, infinite, or above 100000) takes the
// mean height of its direct neighbours with data, so surfaces reach one step into holes; with none it stays NaN. The
// caller keeps col and row inside the grid.
osg::Vec3 osgGetVec3FromHeightField(const osg::HeightField* hf, int col, int row);
// The unnormalised normal of grid point (col, row) from its neighbours' vertices (clamped at the edges).
osg::Vec3 osgGetNormalFromHeightField(const osg::HeightField* hf, int col, int row);

// A translucent geode of quad strips over the grid points with data. Absolute heights are raised 1.0 and drawn in
// baseCol, their flat runs thinned. Relative heights are depths draped on world's terrain (a DrapedGridSurface),
// opaque from depthNonTransparent on; the relative form needs a world. Any thread; the build reports to progress
// and stops early when it is cancelled. The relative form lets go of the grid once it has taken its depths. The
// caller owns the result.
osg::Node* osgCreateTransparentSurface(osg::ref_ptr<const osg::HeightField> hf, bool relative, const osg::Vec4& baseCol,
                                       float depthNonTransparent, World* world, JobProgress* progress = nullptr);

// A drawable of a translucent colour (alpha below 1) is blended, in the transparent bin.
void osgBlendIfTranslucent(osg::Drawable* drawable, const osg::Vec4& colour);

// Rectangles given as (x, y, width, height); touching ones intersect.
bool osgTestRectIntersection(const osg::Vec4& b1, const osg::Vec4& b2);
// The first drawable named searchName, depth first under currNode, or null.
osg::Drawable* osgFindNamedDrawable(const std::string& searchName, osg::Node* currNode);

// Update callback that circles a transform's child about the origin, one degree per call, and remembers where the
// transform sits in the world.
class Orbit : public osg::NodeCallback {
public:
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;
    const osg::Matrix& getWCMatrix() const { return worldCoordMatrix; }

private:
    osg::Matrix worldCoordMatrix;
    float heading = osg::PI_2f;  // radians about +Z
};
