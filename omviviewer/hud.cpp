/*
 * Builds and updates the flat overlay drawn over the 3D view: a transient status line, a panel of
 * five text lines, a map of the world's tiles with a cursor, and a compass. The constructor builds
 * each part under its own transform, and later calls move those transforms: setViewport re-places
 * them, updatePosition and updateTasks rewrite the texts and move the map cursor, and
 * updateCompass turns the rose. A status text reaches the line in two steps. setStatus queues it
 * under statusMutex from any thread, and updateStatusAt, run once a frame, picks which text to
 * show and removes it once it expires. Changes to the texts and the status post a redraw request
 * so that a frame shows them.
 */
#include "omviviewer/hud.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <list>
#include <osg/BlendFunc>
#include <osg/Geometry>
#include <osgUtil/Tessellator>

#include "omvilib/base/redrawrequest.h"
#include "omvilib/base/xputils.h"
#include "omvilib/storage/resourcebag.h"
#include "omvilib/world/world.h"

namespace {

// Sizes, steps and margins below are in window pixels; colours are RGBA, and their alpha is used
// by the overlay blending.
constexpr float textCharacterSize = 15;
const osg::Vec4 textColour(0, 0, 0, 0.6f);
constexpr float textLeft = 10;
constexpr float textLineStep = 20;
constexpr float panelBorder = 20;
const osg::Vec4 panelColour(0.8f, 0.8f, 0.8f, 0.3f);

const osg::Vec4 mapColour(0.75f, 0.75f, 0.75f, 0.6f);
const osg::Vec4 cursorColour(1, 0, 0, 1);
constexpr float mapMargin = 10;     // from the right edge, at start-up
constexpr float placedMargin = 15;  // from the window edges, after a resize
// map2world uses this to turn tiles into metres: with mapQuadSize 0.5, one map pixel spans two
// tiles, which is 2000 metres.
constexpr double metresPerTile = 1000;

constexpr float compassSize = 60;
const osg::Vec4 compassColour(0.8f, 0.8f, 0.8f, 0.5f);
const osg::Vec4 roseColour(0.8f, 0, 0, 0.8f);
const osg::Vec4 northColour(0, 0, 0, 0.8f);

// format cuts anything longer than this, less one byte for the terminator.
constexpr size_t textBufferSize = 1024;
constexpr double msPerSecond = 1000;

const osg::Vec3 up(0, 0, 1);

// Blended over the 3D view, unlit, drawn after the opaque scene.
void makeOverlay(osg::StateSet* ss) {
    ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    ss->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA), osg::StateAttribute::ON);
    ss->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
}

// One quad or polygon-like geometry with one colour and the normal +z for all of it.
osg::ref_ptr<osg::Geometry> flatGeometry(osg::Vec3Array* vertices, GLenum mode, const osg::Vec4& colour) {
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices);
    // The draw covers every vertex, so for GL_POLYGON the array must be the outline in order.
    geometry->addPrimitiveSet(new osg::DrawArrays(mode, 0, vertices->size()));
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    normals->push_back(up);
    geometry->setNormalArray(normals.get(), osg::Array::BIND_OVERALL);
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(colour);
    geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    return geometry;
}

osg::ref_ptr<osg::Vec3Array> quadVertices(std::initializer_list<osg::Vec3> corners) {
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    for (const osg::Vec3& c : corners) v->push_back(c);
    return v;
}

// Without a font the text keeps the scene library's default font.
void setFontFrom(osgText::Font* font, osgText::Text* text) {
    if (font) text->setFont(font);
}

std::string format(const char* fmt, ...) __attribute__((format(OMVI_PRINTF_FORMAT, 1, 2)));
std::string format(const char* fmt, ...) {
    char buffer[textBufferSize];
    va_list args;
    va_start(args, fmt);
    // vsnprintf always terminates the buffer, so a longer result is cut to 1023 characters and
    // does not overflow.
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// Sets a line of the HUD only when it changed, and asks for a frame to show it.
void showText(osgText::Text* text, const std::string& value) {
    // Comparing first means that values which do not change, posted again by updatePosition each
    // frame, do not ask for a new frame each time.
    if (text->getText().createUTF8EncodedString() == value) return;
    text->setText(value);
    RedrawRequest::post();
}

}  // namespace

HUD::HUD(osg::Viewport* viewport, World* world, ResourceBag* resourceBag, WorldStorage* storage)
    : viewport(viewport), world(world) {
    // A null bag leaves font null, so every text keeps the default font.
    osgText::Font* font = resourceBag ? resourceBag->getFont(ResourceBag::FONT_TIMES, storage) : nullptr;
    timer.setStartTick();
    // createStatusBar must run first because it sets statusBarFontSize, and the map and the panel
    // use it to sit 2 * 10 = 20 pixels above the status line.
    createStatusBar(font);
    createMap();
    createInfoDisplay(font);
    createCompass();
}

HUD::~HUD() = default;

void HUD::createStatusBar(osgText::Font* font) {
    statusBarFontSize = 10;
    osg::ref_ptr<osg::PositionAttitudeTransform> statusTransform = new osg::PositionAttitudeTransform;
    statusTransform->setPosition(osg::Vec3d(0, 0, 0));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    statusGeode = geode.get();
    statusText = new osgText::Text;
    setFontFrom(font, statusText.get());
    statusText->setCharacterSize(statusBarFontSize);
    statusText->setColor(osg::Vec4(0, 0, 0, 1));
    // The status text starts half a character from the lower-left corner, which is (5, 5) for size
    // 10.
    statusText->setPosition(osg::Vec3(statusBarFontSize / 2, statusBarFontSize / 2, -0.1f));
    statusText->setText("");
    // The text is built now, but only showStatus adds it to statusGeode, so nothing shows until a
    // status is posted.
    statusVisible = false;
    statusTimeout = 0;
    statusTransform->addChild(geode.get());
    addChild(statusTransform.get());
}

int HUD::getEdgeVertices(int llU, int llV, int urU, int urV, const TileTest& hasTile, float mapQuadSize,
                         osg::Vec3Array* vertices) {
    // Counter-clockwise sides of every tile whose neighbour across them is missing.
    std::list<Edge> edges;
    // Each side is directed so that the tile stays on its left. hasTile is also asked about
    // neighbours one step outside the rectangle, so it must answer for those positions too.
    for (int u = llU; u <= urU; ++u) {
        for (int v = llV; v <= urV; ++v) {
            if (!hasTile(u, v)) continue;
            if (!hasTile(u + 1, v)) edges.push_back({u + 1, v, u + 1, v + 1});
            if (!hasTile(u - 1, v)) edges.push_back({u, v + 1, u, v});
            if (!hasTile(u, v + 1)) edges.push_back({u + 1, v + 1, u, v + 1});
            if (!hasTile(u, v - 1)) edges.push_back({u, v, u + 1, v});
        }
    }
    // No tiles give no outline, and nothing is appended.
    if (edges.empty()) return 0;

    int count = 0;
    // Corners are shifted so that the rectangle's lower-left corner is the origin, then scaled to
    // pixels.
    auto append = [&](int u, int v) {
        vertices->push_back(osg::Vec3((u - llU) * mapQuadSize, (v - llV) * mapQuadSize, 0));
        ++count;
    };
    // The first edge's start opens the loop and its end becomes the current corner. Each step
    // finds a remaining edge touching that corner, appends the corner and moves to the edge's
    // other end. Example for the single tile (0,0) with llU = llV = 0: the edges right
    // (1,0)-(1,1), left (0,1)-(0,0), top (1,1)-(0,1) and bottom (0,0)-(1,0) give the corners
    // (1,0), (1,1), (0,1), (0,0), so count is 4.
    append(edges.front().u0, edges.front().v0);
    int cu = edges.front().u1, cv = edges.front().v1;
    edges.pop_front();
    while (!edges.empty()) {
        auto next = edges.begin();
        bool forward = false;
        for (; next != edges.end(); ++next) {
            if (next->u0 == cu && next->v0 == cv) {
                forward = true;
                break;
            }
            // An edge that ends at the current corner is walked backward, from its end to its
            // start.
            if (next->u1 == cu && next->v1 == cv) break;
        }
        // The loop is closed and the rest belongs to other pieces or holes.
        if (next == edges.end()) break;
        // A corner is appended only once a continuing edge is found, so the closing corner, which
        // equals the first vertex, is not repeated.
        append(cu, cv);
        cu = forward ? next->u1 : next->u0;
        cv = forward ? next->v1 : next->v0;
        edges.erase(next);
    }
    return count;
}

// The lambda asks the world about every grid position the walk tests, inside the ll..ur rectangle
// or just outside it.
int HUD::getWorldEdgeVertices(World* world, float mapQuadSize, osg::Vec3Array* vertices) {
    const QuadC ll = world->getLLQuadC();
    const QuadC ur = world->getURQuadC();
    return getEdgeVertices(
        ll.u, ll.v, ur.u, ur.v, [world](int u, int v) { return world->hasTile(QuadC(u, v)); }, mapQuadSize, vertices);
}

void HUD::createMap() {
    mapQuadSize = 0.5f;
    const QuadC ll = world->getLLQuadC();
    const QuadC ur = world->getURQuadC();
    osg::ref_ptr<osg::Vec3Array> outline = new osg::Vec3Array;
    getWorldEdgeVertices(world.get(), mapQuadSize, outline.get());
    osg::ref_ptr<osg::Geometry> map = flatGeometry(outline.get(), GL_POLYGON, mapColour);
    // The outline may be concave.
    osgUtil::Tessellator tessellator;
    // retessellatePolygons replaces the polygon primitive with triangles that fill the same
    // outline.
    tessellator.retessellatePolygons(*map);
    osg::ref_ptr<osg::Geode> mapGeode = new osg::Geode;
    mapGeode->addDrawable(map.get());
    makeOverlay(mapGeode->getOrCreateStateSet());

    // This is the width of the tile rectangle in pixels: columns 0..199 give (199 + 1 - 0) * 0.5 =
    // 100. updateTextPosition uses it to keep the map at the right edge.
    mapDim = (ur.u + 1 - ll.u) * mapQuadSize;
    osg::ref_ptr<osg::PositionAttitudeTransform> position = new osg::PositionAttitudeTransform;
    mapPosition = position.get();
    // The map sits at the lower right, mapMargin from the right edge and at the same height as the
    // panel above the status line.
    mapPosition->setPosition(osg::Vec3d(viewport->width() - mapDim - mapMargin, 2 * statusBarFontSize, -0.2));

    const float q = mapQuadSize;
    // The cursor is a square 8 * q = 4 pixels across, centred on its transform's origin.
    osg::ref_ptr<osg::Geometry> cursor = flatGeometry(
        quadVertices({{4 * q, -4 * q, 0}, {4 * q, 4 * q, 0}, {-4 * q, 4 * q, 0}, {-4 * q, -4 * q, 0}}).get(), GL_QUADS,
        cursorColour);
    osg::ref_ptr<osg::Geode> cursorGeode = new osg::Geode;
    cursorGeode->addDrawable(cursor.get());
    makeOverlay(cursorGeode->getOrCreateStateSet());
    osg::ref_ptr<osg::PositionAttitudeTransform> cursorTransform = new osg::PositionAttitudeTransform;
    mapCursorTransform = cursorTransform.get();
    // Until the first updatePosition call, the cursor sits at the centre of the tile rectangle.
    mapCursorTransform->setPosition(osg::Vec3d((ur.u + 1 - ll.u) * q / 2, (ur.v + 1 - ll.v) * q / 2, 0));
    mapCursorTransform->addChild(cursorGeode.get());

    mapPosition->addChild(mapCursorTransform);
    mapPosition->addChild(mapGeode.get());
    osg::ref_ptr<osg::Group> mapGroup = new osg::Group;
    mapGroup->addChild(mapPosition);
    addChild(mapGroup.get());
}

void HUD::createInfoDisplay(osgText::Font* font) {
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    textGeode = geode.get();
    osg::StateSet* ss = textGeode->getOrCreateStateSet();
    makeOverlay(ss);
    // With depth testing off for this geode, the panel quad cannot hide the text by depth.
    ss->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);

    // The lines are stacked upward in this order, from y = 10 to y = 90, so the task count is
    // lowest and the world name is on top. Each member pointer is set as its text is made.
    osgText::Text** texts[] = {&textTasks, &textGaussKr, &textLatLon, &textSpeedAlt, &textWorld};
    // The first three strings have the width of their format strings. The panel below is sized
    // from these initial texts.
    const std::string initial[] = {"Pending tasks:     0", "Gauss-Krueger: (000000.0,000000.0)",
                                   "WGS84: (000.0000,000.0000)", "Speed: 0.0 m/s, alt: 0.0 m", world->getName()};
    for (int k = 0; k < 5; ++k) {
        osg::ref_ptr<osgText::Text> text = new osgText::Text;
        setFontFrom(font, text.get());
        text->setCharacterSize(textCharacterSize, 1.0f);
        text->setColor(textColour);
        text->setPosition(osg::Vec3(textLeft, textLeft + k * textLineStep, 0));
        text->setText(initial[k]);
        textGeode->addDrawable(text.get());
        *texts[k] = text.get();
    }

    // The box is taken before the panel is added, so it holds only the five texts. The panel adds
    // panelBorder, 20 pixels, to their width and height.
    const osg::BoundingBox box = textGeode->getBoundingBox();
    const float w = box.xMax() - box.xMin() + panelBorder;
    const float h = box.yMax() - box.yMin() + panelBorder;
    const float z = box.zMin();
    textGeode->addDrawable(
        flatGeometry(quadVertices({{0, h, z}, {0, 0, z}, {w, 0, z}, {w, h, z}}).get(), GL_QUADS, panelColour).get());

    osg::ref_ptr<osg::PositionAttitudeTransform> position = new osg::PositionAttitudeTransform;
    textPosition = position.get();
    // updateTextPosition replaces this start-up position whenever setViewport runs.
    textPosition->setPosition(osg::Vec3d(box.xMin(), box.yMin() + 2 * statusBarFontSize, box.zMin()));
    textPosition->addChild(textGeode);
    addChild(textPosition);
}

void HUD::createCompass() {
    // s and c are the side and the centre of the compass square, 60 and 30 pixels.
    const float s = compassSize, c = compassSize / 2;
    osg::ref_ptr<osg::Geode> background = new osg::Geode;
    background->addDrawable(
        flatGeometry(quadVertices({{0, 0, 0}, {0, s, 0}, {s, s, 0}, {s, 0, 0}}).get(), GL_QUADS, compassColour).get());
    makeOverlay(background->getOrCreateStateSet());

    // South, west, east and north arrows, the north one dark.
    const float z = -0.1f;
    // There are four triangles of three corners each. With c = 30, the base points at 20 and 40
    // lie 10 pixels either side of the centre, and each tip touches a side of the square.
    osg::ref_ptr<osg::Vec3Array> rose = quadVertices({{20, c, z},
                                                      {40, c, z},
                                                      {c, 0, z},
                                                      {0, c, z},
                                                      {c, 40, z},
                                                      {c, 20, z},
                                                      {c, 40, z},
                                                      {s, c, z},
                                                      {c, 20, z},
                                                      {20, c, z},
                                                      {c, s, z},
                                                      {40, c, z}});
    osg::ref_ptr<osg::Geometry> roseGeometry = new osg::Geometry;
    roseGeometry->setVertexArray(rose.get());
    roseGeometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, rose->size()));
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    // Colours are per vertex. The first nine corners, three arrows, take roseColour, and the
    // second resize appends three northColour entries for the last triangle, which matches the 12
    // vertices.
    colours->resize(9, roseColour);
    colours->resize(12, northColour);
    roseGeometry->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    normals->push_back(up);
    roseGeometry->setNormalArray(normals.get(), osg::Array::BIND_OVERALL);
    osg::ref_ptr<osg::Geode> roseGeode = new osg::Geode;
    roseGeode->addDrawable(roseGeometry.get());
    makeOverlay(roseGeode->getOrCreateStateSet());

    // Only the rose goes under this transform, so updateCompass turns it while the background
    // square stays still.
    osg::ref_ptr<osg::MatrixTransform> orientation = new osg::MatrixTransform;
    orientationTransform = orientation.get();
    orientationTransform->addChild(roseGeode.get());

    osg::ref_ptr<osg::PositionAttitudeTransform> position = new osg::PositionAttitudeTransform;
    compassPosition = position.get();
    // The compass sits at the upper right, placedMargin from the top and right edges.
    compassPosition->setPosition(osg::Vec3d(viewport->width() - compassSize - placedMargin,
                                            viewport->height() - compassSize - placedMargin, -0.2));
    compassPosition->addChild(orientationTransform);
    compassPosition->addChild(background.get());
    osg::ref_ptr<osg::Group> compassGroup = new osg::Group;
    compassGroup->addChild(compassPosition);
    addChild(compassGroup.get());
}

void HUD::setViewport(osg::Viewport* _viewport) {
    viewport = _viewport;
    updateTextPosition();
}

void HUD::updateTextPosition() {
    const osg::BoundingBox box = textGeode->getBoundingBox();
    const double z = box.zMin() - 0.1;
    // The panel moves to placedMargin from the left, at a z just below the texts' lowest z.
    textPosition->setPosition(osg::Vec3d(placedMargin, 2 * statusBarFontSize, z));
    // A zero mapDim leaves the map where it is.
    if (mapDim > 0)
        mapPosition->setPosition(osg::Vec3d(viewport->width() - mapDim - placedMargin, 2 * statusBarFontSize, -0.2));
    // The compass follows the window's top-right corner, so a resize keeps it in view.
    compassPosition->setPosition(
        osg::Vec3d(viewport->width() - compassSize - placedMargin, viewport->height() - compassSize - placedMargin, z));
}

// %5d keeps the width of the initial task text for counts of up to five digits.
void HUD::updateTasks(int tasks) { showText(textTasks, format("Pending tasks: %5d", tasks)); }

void HUD::updatePosition(double speed, const osg::Vec3& position) {
    // position is read as Gauss-Krueger metres, and the WGS84 line is converted from it.
    const Coords::GaussKr gk(position.x(), position.y());
    const Coords::WGS84 wgs = gk.toWGS84();
    showText(textGaussKr, format("Gauss-Krueger: (%8.1lf,%8.1lf)", gk.x, gk.y));
    showText(textLatLon, format("WGS84: (%8.4lf,%8.4lf)", wgs.latit, wgs.longit));
    showText(textSpeedAlt, format("Speed: %6.1lf m/s, alt: %6.1lf m", speed, static_cast<double>(position.z())));

    // The cursor moves to the lower-left corner of the camera's tile, in the same pixel frame as
    // the outline. The tile (ll.u + 40, ll.v + 10) puts it at (20, 5).
    const QuadC qc = world->getQuadFromPoint(position.x(), position.y());
    const QuadC ll = world->getLLQuadC();
    mapCursorTransform->setPosition(osg::Vec3d((qc.u - ll.u) * mapQuadSize, (qc.v - ll.v) * mapQuadSize, 0));
}

void HUD::updateCompass(double angle) {
    const double c = compassSize / 2;
    // OSG applies these matrices left to right: the first moves the centre (30, 30) to the origin,
    // then the rotation turns about z, then the last moves it back. The rose therefore turns about
    // its own centre.
    orientationTransform->setMatrix(osg::Matrix::translate(-c, -c, 0) * osg::Matrix::rotate(angle, up) *
                                    osg::Matrix::translate(c, c, 0));
}

void HUD::setStatus(const std::string& text, unsigned int timeout, StatusKind kind) {
    // A zero timeout returns before locking, so nothing is queued.
    if (timeout == 0) return;
    // The lock is needed because any thread may post while updateStatusAt reads these fields on
    // the main thread.
    std::lock_guard<std::mutex> lock(statusMutex);
    const PostedStatus status{text, timeout, kind};
    // Plain and progress texts keep only the newest of their kind. Outcomes queue in order, at
    // most maxWaitingOutcomes of them, and the oldest waiting one is dropped when the queue is
    // full.
    switch (kind) {
        case StatusKind::Plain:
            latestPlain = status;
            break;
        case StatusKind::Progress:
            latestProgress = status;
            break;
        case StatusKind::Outcome:
            if (waitingOutcomes.size() >= maxWaitingOutcomes) waitingOutcomes.pop_front();
            waitingOutcomes.push_back(status);
            break;
    }
}

void HUD::updateStatus() { updateStatusAt(timer.time_m()); }

void HUD::showStatus(const PostedStatus& status, double nowMs) {
    // This is the expiry time on the HUD's timer: a 5-second status shown at 1000 ms expires after
    // 6000 ms.
    statusTimeout = status.timeout * msPerSecond + nowMs;
    statusText->setText(status.text);
    // The console keeps what the status line said.
    logMessage(LOG_INFO, "Status: %s", status.text.c_str());
    // The drawable is added once and stays until the expiry branch of updateStatusAt removes it.
    if (!statusVisible) {
        statusGeode->addDrawable(statusText.get());
        statusVisible = true;
    }
    // The hold check in updateStatusAt reads these two values.
    shownKind = status.kind;
    shownAtMs = nowMs;
    RedrawRequest::post();
}

void HUD::updateStatusAt(double nowMs) {
    std::lock_guard<std::mutex> lock(statusMutex);
    // One job's progress, or another's outcome, would hide an outcome the moment it was shown.
    const bool held = statusVisible && shownKind != StatusKind::Progress && nowMs < shownAtMs + statusHoldMs;
    // The order of choice is: a plain text always wins; otherwise, unless the line is held, the
    // oldest outcome; otherwise, unless held, the latest progress. swap leaves the taken slot
    // empty, so each text is shown once. Example: an outcome shown at 1000 ms holds the line until
    // 3500 ms, and a progress text posted in the meantime waits until then, while a plain text
    // replaces it at once.
    std::optional<PostedStatus> next;
    if (latestPlain) {
        next.swap(latestPlain);
    } else if (!held && !waitingOutcomes.empty()) {
        next = waitingOutcomes.front();
        waitingOutcomes.pop_front();
    } else if (!held) {
        next.swap(latestProgress);
    }
    if (next) {
        showStatus(*next, nowMs);
    } else if (statusVisible && statusTimeout > 0 && nowMs > statusTimeout) {
        statusGeode->removeDrawable(statusText.get());
        statusTimeout = 0;
        statusVisible = false;
        RedrawRequest::post();
    }
}

Coords::GaussKr HUD::map2world(float mapX, float mapY) const {
    const Coords::GaussKr ll = world->getLLPointOfWorld();
    logMessage(LOG_DEBUG2, "llpointofW = %f,%f", ll.x, ll.y);
    // This inverts the map layout: pixels from mapPosition are divided by mapQuadSize into tiles,
    // then multiplied by metresPerTile into metres from the world's lower-left point. A point 50
    // pixels right of the map origin is 100 tiles, 100000 metres east of ll.x.
    const osg::Vec3d at = mapPosition->getPosition();
    const Coords::GaussKr ur = world->getURPointOfWorld();
    // The map's frame reaches a little beyond the world's tiles.
    const Coords::GaussKr point(std::clamp(ll.x + (mapX - at.x()) / mapQuadSize * metresPerTile, ll.x, ur.x),
                                std::clamp(ll.y + (mapY - at.y()) / mapQuadSize * metresPerTile, ll.y, ur.y));
    logMessage(LOG_DEBUG2, "map2world(%f,%f)= %f,%f", mapX, mapY, point.x, point.y);
    return point;
}
