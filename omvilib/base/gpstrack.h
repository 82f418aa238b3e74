#pragma once

#include <libxml/tree.h>

#include <osg/Referenced>
#include <osg/Vec3f>
#include <string>
#include <vector>

#include "omvilib/base/coords.h"

// A track for the camera: points in Gauss-Krueger metres (z the elevation, NaN when unknown) and a speed. A point
// costs 12 bytes: a GPX file is read as a stream, and nothing of its document is kept.
// Built on the main thread before other threads use it.
class GpsTrack : public osg::Referenced {
public:
    typedef std::vector<osg::Vec3f>::const_iterator const_iterator;

    static const char* const typeName;

    GpsTrack();
    virtual const char* getTypeName() const { return typeName; }

    // Appends the points of a GPX file; false (points unchanged) when it cannot be parsed or is not GPX. Points
    // the projection refuses are skipped with a Warning.
    bool parseGpx(const char* fileName);
    bool parseGpx(const std::string& fileName) { return parseGpx(fileName.c_str()); }
    // Of the last parseGpx: the points skipped as lying outside the projection.
    size_t getSkippedPoints() const { return skippedPoints; }

    void addPoint(const osg::Vec3f& p) { points.push_back(p); }
    // Appends (x, y, NaN).
    void addPoint(const Coords::GaussKr& g);
    void clear() { points.clear(); }
    size_t getNumPoints() const { return points.size(); }
    const_iterator begin() const { return points.begin(); }
    const_iterator end() const { return points.end(); }
    // Metres per second; NaN when the track gives none.
    void setSpeed(float s) { speed = s; }
    float getSpeed() const { return speed; }

    // One "trkpt": x and y NaN when its latitude or longitude is not a number, infinite when the projection
    // refuses the point (a latitude beyond 90 degrees).
    static osg::Vec3f parseTrkPt(xmlNodePtr trkpt);

protected:
    ~GpsTrack() override = default;

private:
    // Reads the file's speed and appends its points; false when it cannot be read or is no GPX, with what is logged.
    bool readGpx(const char* fileName);
    void parseSpeed(xmlNodePtr omvispeed);
    void addTrkPt(xmlNodePtr trkpt);

    std::vector<osg::Vec3f> points;
    float speed;
    size_t skippedPoints = 0;
};
