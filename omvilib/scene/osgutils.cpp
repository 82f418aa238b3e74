/*
 * Builds small scene pieces. Text panels get their text on the first update traversal and a
 * half-transparent backing once that text has a laid-out width, each step through an update
 * callback that removes itself. osgCreateTransparentSurface either hands a relative grid to
 * DrapedGridSurface or builds absolute quad strips here, one per column pair, thinning rows that
 * lie on a straight line. Height-field sampling fills points without data from their neighbours.
 * Smaller helpers test rectangle overlap, find drawables by name, orbit a transform and set
 * blending.
 */
#include "omvilib/scene/osgutils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/MatrixTransform>
#include <vector>

#include "omvilib/base/jobprogress.h"
#include "omvilib/base/redrawrequest.h"
#include "omvilib/base/xputils.h"
#include "omvilib/scene/drapedgridsurface.h"

namespace {

constexpr float panelCharacterSize = 15.0f;
constexpr float backingAlpha = 0.5f;
// The backing lies this far behind the text, away from the viewer.
constexpr float backingOffset = 1.0f;

// Heights above this mark grid points without data.
constexpr float noDataAbove = 100000.0f;
// Absolute surfaces lie this far above their heights.
constexpr float absoluteLift = 1.0f;
// A pair of strip vertices whose heights differ less than this from the mean of its neighbours is dropped.
constexpr double flatTolerance = 0.03;
// The orbit turns one degree per update around a point offset by orbitOffset, tilted by the two
// angles.
const double orbitStep = osg::DegreesToRadians(1.0);
const osg::Vec3 orbitOffset(0, -40, 4);
const double orbitTiltY = osg::DegreesToRadians(-10.0);
const double orbitTiltX = osg::DegreesToRadians(-20.0);

// Height of a grid point, NaN where it has no data: marked so, or not a finite height (a grid of depths that holds
// -inf would place its surface nowhere).
float heightAt(const osg::HeightField* hf, int col, int row) {
    // Example: origin z 10 and stored height 5 give 15; a stored 1e6 gives NaN.
    const float z = hf->getOrigin().z() + hf->getHeight(col, row);
    return std::isfinite(z) && z <= noDataAbove ? z : std::numeric_limits<float>::quiet_NaN();
}

// One quad strip being built over a column pair.
class SurfaceStrip {
public:
    // Drops the last pair when it lies on the line between the pair before it and (a, b).
    void thin(const osg::Vec3& a, const osg::Vec3& b) {
        // At least two pairs are needed: (qa, qb) comes before the last pair (pa, pb).
        const size_t n = vertices->size();
        if (n < 4) return;
        const osg::Vec3& qa = (*vertices)[n - 4];
        const osg::Vec3& qb = (*vertices)[n - 3];
        const osg::Vec3& pa = (*vertices)[n - 2];
        const osg::Vec3& pb = (*vertices)[n - 1];
        // Only heights are compared: qa.z 1, pa.z 1.5 and a.z 2 give a mean of 1.5, so the pa pair
        // is dropped and (a, b) takes its place.
        if (std::fabs((double(a.z()) + qa.z()) * 0.5 - pa.z()) < flatTolerance &&
            std::fabs((double(b.z()) + qb.z()) * 0.5 - pb.z()) < flatTolerance) {
            vertices->resize(n - 2);
            // Normals shrink with vertices so the per-vertex binding stays aligned.
            normals->resize(n - 2);
        }
    }

    void append(const osg::Vec3& a, const osg::Vec3& b, const osg::Vec3& na, const osg::Vec3& nb) {
        vertices->push_back(a);
        vertices->push_back(b);
        normals->push_back(na);
        normals->push_back(nb);
    }

    // The strip's geometry, or null when it is too short to draw a quad.
    osg::ref_ptr<osg::Geometry> finish(const osg::Vec4& baseCol) {
        // Four vertices, two pairs, make one quad.
        if (vertices->size() < 4) return nullptr;
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setVertexArray(vertices.get());
        geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
        osg::ref_ptr<osg::Vec4Array> overall = new osg::Vec4Array;
        overall->push_back(baseCol);
        geometry->setColorArray(overall.get(), osg::Array::BIND_OVERALL);
        geometry->addPrimitiveSet(new osg::DrawArrays(osg::PrimitiveSet::QUAD_STRIP, 0, vertices->size()));
        return geometry;
    }

private:
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
};

}  // namespace

DeferredText::DeferredText(const char* text, osgText::String::Encoding encoding) : encoding(encoding) {
    if (!text) return;
    // The terminating zero is copied too, so the caller's buffer may go away at once.
    const size_t size = strlen(text) + 1;
    str.reset(new char[size]);
    memcpy(str.get(), text, size);
    // Without text nothing is stored and no callback is set, so setText never runs.
    setUpdateCallback(new DeferredTextUpdateCallback);
}

osg::BoundingBox DeferredText::computeBoundingBox() const {
    osg::BoundingBox box = osgText::Text::computeBoundingBox();
    if (!_textBB.valid()) return box;
    // The bound is widened to a cube around _position, half-side the text's radius plus its
    // centre's distance from the offset, so it holds however the text is turned.
    const float reach = _textBB.radius() + (_textBB.center() - _offset).length();
    box.expandBy(_position - osg::Vec3(reach, reach, reach));
    box.expandBy(_position + osg::Vec3(reach, reach, reach));
    return box;
}

// The plain layout box, without the widening above, sizes the backing.
osg::BoundingBox DeferredText::layoutBound() const { return osgText::Text::computeBoundingBox(); }

void DeferredTextUpdateCallback::update(osg::NodeVisitor*, osg::Drawable* drawable) {
    osg::ref_ptr<DeferredTextUpdateCallback> keepAlive(this);  // removing the callback below releases it
    auto* text = static_cast<DeferredText*>(drawable);
    if (text->str) {
        text->setText(text->str.get(), text->encoding);
        text->str.reset();
        // The new text shows only in a later frame, hence the redraw request.
        RedrawRequest::post();
    }
    // Removed in every case, so the callback runs exactly once.
    drawable->setUpdateCallback(nullptr);
}

TextPanel::TextPanel(const char* str, osgText::String::Encoding encoding, float border)
    : text(new DeferredText(str, encoding)), border(border) {
    // The panel turns about its position to face the viewer.
    setMode(POINT_ROT_WORLD);
    // Text lies in the XZ plane, so +y points away from the viewer and the backing goes there.
    text->setAxisAlignment(osgText::Text::XZ_PLANE);
    text->setColor(osg::Vec4(0, 0, 0, 1));
    text->setCharacterSize(panelCharacterSize, 1.0f);
    text->setLayout(osgText::Text::LEFT_TO_RIGHT);
    text->setAlignment(osgText::Text::LEFT_TOP);
    text->setDrawMode(osgText::Text::TEXT);
    // Character size is in object units, so the panel scales with distance.
    text->setCharacterSizeMode(osgText::Text::OBJECT_COORDS);
    addDrawable(text);
    osg::StateSet* state = getOrCreateStateSet();
    state->setMode(GL_BLEND, osg::StateAttribute::ON);
    state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    setUpdateCallback(new TextPanelUpdateCallback);
}

// The rectangle hangs down (-z) and right (+x) from origin and faces -y; release hands it back
// with no reference held, so the caller must take it into a ref_ptr.
osg::Geometry* TextPanel::createXZRect(const osg::Vec3& origin, float width, float height, float alpha) {
    osg::ref_ptr<osg::Geometry> rect = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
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
    const osg::BoundingBox box = text->layoutBound();
    const float width = box.xMax() - box.xMin();
    // No width while the deferred text is unset: the callback returns false and tries again on the
    // next update.
    if (!box.valid() || !(width > 0.0f)) return false;
    const osg::Vec3 p = text->getPosition();
    // With LEFT_TOP alignment, the position is the text's top-left; the backing reaches border
    // further out and lies backingOffset behind.
    const osg::Vec3 origin(p.x() - border, p.y() + backingOffset, p.z() + border);
    addDrawable(createXZRect(origin, width + 2 * border, box.zMax() - box.zMin() + 2 * border, backingAlpha));
    return true;
}

void TextPanelUpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv) {
    osg::ref_ptr<TextPanelUpdateCallback> keepAlive(this);  // removing the callback below releases it
    auto* panel = static_cast<TextPanel*>(node);
    // The callback stays until a backing has been added, retrying each update.
    if (panel->addBacking()) {
        panel->setUpdateCallback(nullptr);
        RedrawRequest::post();
    }
    // The text's own update callback runs only if the traversal goes on to the panel's drawables.
    traverse(node, nv);
}

osg::Vec3 osgGetVec3FromHeightField(const osg::HeightField* hf, int col, int row) {
    const osg::Vec3 origin = hf->getOrigin();
    float z = heightAt(hf, col, row);
    // A point without data takes the mean of its direct neighbours with data: left 2 and right 4
    // with the others missing give 3; with none, z stays NaN.
    if (std::isnan(z)) {
        const int cols = hf->getNumColumns(), rows = hf->getNumRows();
        const struct {
            bool inside;
            int col, row;
        } neighbours[] = {{col > 0, col - 1, row},
                          {col < cols - 1, col + 1, row},
                          {row > 0, col, row - 1},
                          {row < rows - 1, col, row + 1}};
        float sum = 0;
        int count = 0;
        for (const auto& n : neighbours) {
            if (!n.inside) continue;
            const float nz = heightAt(hf, n.col, n.row);
            if (std::isnan(nz)) continue;
            sum += nz;
            ++count;
        }
        if (count > 0) z = sum / count;
    }
    // z already includes the origin's z through heightAt.
    return osg::Vec3(origin.x() + col * hf->getXInterval(), origin.y() + row * hf->getYInterval(), z);
}

osg::Vec3 osgGetNormalFromHeightField(const osg::HeightField* hf, int col, int row) {
    const int lastCol = hf->getNumColumns() - 1, lastRow = hf->getNumRows() - 1;
    // At an edge the index is clamped, giving a one-sided difference.
    const osg::Vec3 l = osgGetVec3FromHeightField(hf, std::max(col - 1, 0), row);
    const osg::Vec3 r = osgGetVec3FromHeightField(hf, std::min(col + 1, lastCol), row);
    const osg::Vec3 d = osgGetVec3FromHeightField(hf, col, std::max(row - 1, 0));
    const osg::Vec3 u = osgGetVec3FromHeightField(hf, col, std::min(row + 1, lastRow));
    // The normal is not normalised; for spacings dx and dy its z is 4 dx dy, so it points upwards.
    return (r - l) ^ (u - d);
}

osg::Node* osgCreateTransparentSurface(osg::ref_ptr<const osg::HeightField> grid, bool relative,
                                       const osg::Vec4& baseCol, float depthNonTransparent, World* world,
                                       JobProgress* progress) {
    // The grid is moved in, so the surface can hold the only reference.
    if (relative && world != nullptr)
        return new DrapedGridSurface(std::move(grid), baseCol, depthNonTransparent, *world, progress);
    const osg::HeightField* hf = grid.get();
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::StateSet* state = geode->getOrCreateStateSet();
    state->setMode(GL_BLEND, osg::StateAttribute::ON);
    state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    // Relative heights without a world give an empty blended geode and an error line.
    if (relative) {
        logMessage(LOG_ERROR, "A surface of relative heights needs a world to lie on");
        return geode.release();
    }
    const int cols = hf->getNumColumns(), rows = hf->getNumRows();
    // One run of strips per adjacent column pair; a single-column grid builds nothing.
    for (int col = 0; col + 1 < cols; ++col) {
        if (progress && progress->cancelled()) break;
        SurfaceStrip strip;
        for (int row = 0; row < rows; ++row) {
            osg::Vec3 a = osgGetVec3FromHeightField(hf, col, row);
            osg::Vec3 b = osgGetVec3FromHeightField(hf, col + 1, row);
            a.z() += absoluteLift;
            b.z() += absoluteLift;
            const bool hasData = !std::isnan(a.z()) && !std::isnan(b.z());
            if (hasData) {
                // Thinning first checks the previous pair against the one about to be appended.
                strip.thin(a, b);
                strip.append(a, b, osgGetNormalFromHeightField(hf, col, row),
                             osgGetNormalFromHeightField(hf, col + 1, row));
            }
            // A gap or the last row closes the strip; it is drawn if it has two pairs and then
            // restarted.
            if (hasData && row < rows - 1) continue;
            if (osg::ref_ptr<osg::Geometry> geometry = strip.finish(baseCol)) geode->addDrawable(geometry);
            strip = SurfaceStrip();
        }
        // The share of column pairs done, for instance 3 of 4 gives 0.75.
        if (progress) progress->report(static_cast<double>(col + 1) / (cols - 1));
    }
    return geode.release();
}

bool osgTestRectIntersection(const osg::Vec4& b1, const osg::Vec4& b2) {
    // Rectangles are (x, y, width, height) in x, y, z, w; touching edges count: (0, 0, 2, 2) and
    // (2, 0, 1, 1) intersect.
    return b1.x() + b1.z() >= b2.x() && b2.x() + b2.z() >= b1.x() && b1.y() + b1.w() >= b2.y() &&
           b2.y() + b2.w() >= b1.y();
}

osg::Drawable* osgFindNamedDrawable(const std::string& searchName, osg::Node* currNode) {
    if (currNode == nullptr) return nullptr;
    // A geode searches only its own drawables; groups are searched depth first in child order,
    // returning the first match.
    if (osg::Geode* geode = currNode->asGeode()) {
        for (unsigned i = 0; i < geode->getNumDrawables(); ++i) {
            if (geode->getDrawable(i)->getName() == searchName) return geode->getDrawable(i);
        }
        return nullptr;
    }
    osg::Group* group = currNode->asGroup();
    if (group == nullptr) return nullptr;
    for (unsigned i = 0; i < group->getNumChildren(); ++i) {
        if (osg::Drawable* found = osgFindNamedDrawable(searchName, group->getChild(i))) return found;
    }
    return nullptr;
}

void Orbit::operator()(osg::Node* node, osg::NodeVisitor* nv) {
    // Other node types are only traversed.
    if (auto* transform = dynamic_cast<osg::MatrixTransform*>(node)) {
        heading += orbitStep;
        const osg::Matrix rotation =
            osg::Matrix::rotate(orbitTiltY, osg::Y_AXIS, orbitTiltX, osg::X_AXIS, heading, osg::Z_AXIS);
        // The offset is applied first and then rotated, so the node circles the origin at the
        // offset's distance.
        transform->setMatrix(osg::Matrix::translate(orbitOffset) * rotation);
        // Cameras are ignored, so this is the node path's local-to-world matrix.
        worldCoordMatrix = osg::computeLocalToWorld(nv->getNodePath(), true);
    }
    traverse(node, nv);
}

void osgBlendIfTranslucent(osg::Drawable* drawable, const osg::Vec4& colour) {
    // Opaque colours leave the state set untouched.
    if (colour.a() >= 1) return;
    osg::StateSet* ss = drawable->getOrCreateStateSet();
    ss->setMode(GL_BLEND, osg::StateAttribute::ON);
    ss->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
}
