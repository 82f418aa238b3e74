#pragma once

#include <libxml/xmlreader.h>
#include <strings.h>

#include <map>
#include <memory>
#include <optional>
#include <osg/Geode>
#include <osg/Group>
#include <osg/Vec4>
#include <string>
#include <vector>

#include "omvilib/scene/sharedspheres.h"
#include "omvilib/world/drapedsource.h"
#include "omvilib/world/layerbuilder.h"

class World;

// Colours of KML geometry; components in 0..1.
struct KMLStyle {
    osg::Vec4 polyColour{0.5f, 0.5f, 1, 1};   // polygons and extrusion walls
    osg::Vec4 lineColour{1, 1, 1, 1};         // line strings and extrusion outlines
    osg::Vec4 labelColour{1, 0.5f, 0.5f, 1};  // point markers
    float lineWidth = 1;                      // pixels
};

// KML ids are matched without regard to case.
struct KMLIdLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

// The state of reading one file.
struct KMLParsingContext {
    std::map<std::string, KMLStyle, KMLIdLess> styles;
    xmlTextReaderPtr reader = nullptr;
    KMLStyle* currentStyle = nullptr;
    const char* fileName = "";
    bool warnedNoWorld = false;
    bool warnedFarTuple = false;
    bool warnedPolygon = false;
    // Coordinate tuples placed in the world and those refused as lying far outside it.
    size_t placedTuples = 0;
    size_t farTuples = 0;
    // Objects drawn so far; full once the document reached a bound and the reading ends.
    size_t objects = 0;
    bool full = false;
    SharedSpheres* pointSymbols = nullptr;  // of the file being read
    // What of the file lies on or above the terrain: one draped node, made when the first of it is read.
    std::unique_ptr<DrapedSourceBuilder> draped;
};

// Reads KML placemarks (points, line strings, polygons) into scene groups in world coordinates.
class KMLLoader : public LayerLoader {
public:
    enum AltitudeMode { ALTITUDE_ABSOLUTE = 0, ALTITUDE_RELATIVE = 1, ALTITUDE_CLAMPED = 2 };
    enum ExtrudeMode { EXTRUDE_POLYGON = 0, EXTRUDE_LINE = 1, EXTRUDE_POINT = 2 };

    // Extrusion walls reach this far below their top.
    static constexpr float extrusionFoot = -300;
    static constexpr float pointRadius = 5;
    // Longer coordinate texts are refused whole.
    static constexpr size_t maxCoordinatesLength = 32766;
    // One document draws at most this many objects (a point, a line, a polygon, each extrusion wall and outline)
    // and places at most this many coordinates; the rest of a larger document is not read.
    static constexpr size_t maxObjects = 250000;
    static constexpr size_t maxCoordinates = 2000000;

    // An outer boundary and the inner boundaries (holes) that follow it, with the altitude settings read before it.
    struct PolygonRings {
        osg::ref_ptr<osg::Vec3Array> outer;
        std::vector<osg::ref_ptr<osg::Vec3Array>> holes;
        AltitudeMode mode;
        bool extrude;
    };

    KMLLoader();

    // The group of the document's kml element for the caller to take into a counted reference, or null when the
    // file cannot be opened, is in an encoding whose markup is not ASCII, declares entities, or holds no kml
    // element. Set the world first: it drapes geometry, and coordinates far outside it are refused.
    // The thread that owns the world (the GUI thread).
    osg::Group* readFile(const char* fileName);
    // A layer named "KML object" over readFile's group.
    Layer* loadLayer(const std::string& fileName, LayerLoaderContext* ctx) override;

    void setWorldReference(World* world) { worldReference = world; }
    // Of the last readFile: the coordinate tuples placed in the world and those that lie far outside it.
    size_t getPlacedCoordinates() const { return placedCoordinates; }
    size_t getFarCoordinates() const { return farCoordinates; }
    // Why the last readFile gave null ("it holds no kml element"), for the user.
    const std::string& getError() const { return error; }

private:
    osg::Group* parseGroup(KMLParsingContext& ctx, const std::string& name);
    osg::Group* parsePlacemark(KMLParsingContext& ctx, const std::string& name);
    // Builds the node of one shape child from the altitude mode and extrusion read before it; null for none.
    using ShapeBuilder = osg::ref_ptr<osg::Node> (KMLLoader::*)(KMLParsingContext& ctx, const std::string& child,
                                                                AltitudeMode mode, bool extrude);
    // The children of a Point, LineString or Polygon: its altitude settings ("tessellate" among them only where it
    // tessellates), and each `shapeChild`, built into the group as it is met; other children are skipped.
    osg::Group* parseShape(KMLParsingContext& ctx, const std::string& name, bool tessellates, const char* shapeChild,
                           ShapeBuilder build);
    osg::Group* parsePoint(KMLParsingContext& ctx, const std::string& name);
    osg::Group* parseLineString(KMLParsingContext& ctx, const std::string& name);
    osg::Group* parsePolygon(KMLParsingContext& ctx, const std::string& name);
    // A point is its shared symbol moved into place, with a geode of its extrusion when it is extruded.
    osg::ref_ptr<osg::Node> buildPoint(KMLParsingContext& ctx, const std::string& child, AltitudeMode mode,
                                       bool extrude);
    osg::ref_ptr<osg::Node> buildLineString(KMLParsingContext& ctx, const std::string& child, AltitudeMode mode,
                                            bool extrude);
    osg::ref_ptr<osg::Node> buildPolygon(KMLParsingContext& ctx, const PolygonRings& rings);
    osg::Vec3Array* parseBoundaryIs(KMLParsingContext& ctx, const std::string& name, AltitudeMode mode);
    osg::Vec3Array* parseLinearRing(KMLParsingContext& ctx, const std::string& name, AltitudeMode mode);
    // Walls from each vertex's height down to the extrusion's foot, and their outlines, into the geode.
    void ExtrudeVertices(osg::Geode* geode, const osg::Vec3Array* vertices, const osg::Vec4& fillColour,
                         const osg::Vec4& lineColour, ExtrudeMode kind);
    // Whether geometry of that mode follows the terrain: relative and clamped geometry does where there is a world
    // (without one it keeps its heights, with one Warning per file).
    bool followsTerrain(KMLParsingContext& ctx, AltitudeMode mode);
    // The draped data of the file being read, begun on first use.
    DrapedSourceBuilder& draped(KMLParsingContext& ctx);
    // A line lying its heights above the terrain (on it when clamped).
    void drapeLine(KMLParsingContext& ctx, const osg::Vec3Array& vertices, const osg::Vec4& colour, float width);
    // Walls standing on the terrain up to a line that lies its heights above it, outlined along their tops and at
    // the vertices; a point's is its post.
    void drapeWalls(KMLParsingContext& ctx, const osg::Vec3Array& vertices, const osg::Vec4& fillColour,
                    const osg::Vec4& lineColour, ExtrudeMode kind);
    // A point's symbol centred at `at`: absolute, or at.z above the terrain under it (on it when clamped), standing
    // there again whenever the tile under it changes its model.
    osg::ref_ptr<osg::Node> placeSymbol(KMLParsingContext& ctx, const osg::Vec3& at, AltitudeMode mode,
                                        const osg::Vec4& colour);

    World* worldReference = nullptr;  // not owned
    size_t placedCoordinates = 0;
    size_t farCoordinates = 0;
    std::string error;
};
