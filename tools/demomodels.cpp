#include "demomodels.h"

#include <cmath>
#include <cstdio>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osg/Texture2D>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>

#include "demoimages.h"

namespace {

constexpr double pi = 3.14159265358979323846;
// Dome: radius in model units (the viewer scales it by 1000), from a little below the horizon to the top; it lies
// beyond the sun disc (150 km out) so that the disc is not hidden behind it.
constexpr float domeRadius = 300;
constexpr int domeSegments = 48;
constexpr int domeRings = 12;
constexpr double domeLowestElevation = -10;

bool writeNode(const osg::Node& node, const std::string& path) {
    if (osgDB::writeNodeFile(node, path)) return true;
    fprintf(stderr, "Cannot write model %s\n", path.c_str());
    return false;
}

// A group whose first child is a geode whose first drawable is the dome geometry: rings of vertices
// around the vertical axis (z up) and one vertex at the top, joined by quad strips and a fan.
osg::ref_ptr<osg::Group> makeSkyDome() {
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    for (int ring = 0; ring < domeRings; ++ring) {
        const double elevation = (domeLowestElevation + (90 - domeLowestElevation) * ring / domeRings) * pi / 180;
        for (int s = 0; s < domeSegments; ++s) {
            const double azimuth = 2 * pi * s / domeSegments;
            vertices->push_back(osg::Vec3(domeRadius * std::cos(elevation) * std::cos(azimuth),
                                          domeRadius * std::cos(elevation) * std::sin(azimuth),
                                          domeRadius * std::sin(elevation)));
        }
    }
    const unsigned top = vertices->size();
    vertices->push_back(osg::Vec3(0, 0, domeRadius));

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices);
    for (int ring = 0; ring + 1 < domeRings; ++ring) {
        osg::ref_ptr<osg::DrawElementsUInt> strip = new osg::DrawElementsUInt(GL_QUAD_STRIP);
        for (int s = 0; s <= domeSegments; ++s) {
            strip->push_back((ring + 1) * domeSegments + s % domeSegments);
            strip->push_back(ring * domeSegments + s % domeSegments);
        }
        geometry->addPrimitiveSet(strip);
    }
    osg::ref_ptr<osg::DrawElementsUInt> fan = new osg::DrawElementsUInt(GL_TRIANGLE_FAN);
    fan->push_back(top);
    for (int s = 0; s <= domeSegments; ++s) fan->push_back((domeRings - 1) * domeSegments + s % domeSegments);
    geometry->addPrimitiveSet(fan);
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array(vertices->size());
    for (auto& c : *colours) c.set(0.55f, 0.7f, 0.95f, 1);
    geometry->setColorArray(colours, osg::Array::BIND_PER_VERTEX);

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry);
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->addChild(geode);
    return group;
}

osg::ref_ptr<osg::ShapeDrawable> shape(osg::Shape* s, const osg::Vec4& colour) {
    osg::ref_ptr<osg::ShapeDrawable> d = new osg::ShapeDrawable(s);
    d->setColor(colour);
    return d;
}

// A village church: nave, tower and spire, plastered; metres times the model scale.
osg::ref_ptr<osg::Geode> makeChurch() {
    const float k = demomodels::modelScale;
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    const osg::Vec4 white(1, 1, 1, 1);
    geode->addDrawable(shape(new osg::Box(osg::Vec3(0, 0, 4 * k), 16 * k, 9 * k, 8 * k), white));
    geode->addDrawable(shape(new osg::Box(osg::Vec3(10 * k, 0, 10 * k), 4.5f * k, 4.5f * k, 20 * k), white));
    geode->addDrawable(
        shape(new osg::Cone(osg::Vec3(10 * k, 0, 20.5f * k), 3.2f * k, 9 * k), osg::Vec4(0.3f, 0.3f, 0.35f, 1)));
    osg::ref_ptr<osg::Image> image = plasterImage();
    image->setFileName(demomodels::churchTexture);
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image);
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
    geode->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture);
    return geode;
}

// An information sign on a pole, about 14 m high.
osg::ref_ptr<osg::Geode> makeInfoSign() {
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(shape(new osg::Cylinder(osg::Vec3(0, 0, 5), 0.5f, 10), osg::Vec4(0.5f, 0.5f, 0.5f, 1)));
    geode->addDrawable(shape(new osg::Box(osg::Vec3(0, 0, 12), 6, 1, 4), osg::Vec4(0.1f, 0.3f, 0.8f, 1)));
    geode->addDrawable(shape(new osg::Box(osg::Vec3(0, -0.6f, 12), 1, 0.3f, 2.6f), osg::Vec4(1, 1, 1, 1)));
    return geode;
}

}  // namespace

bool writeModels(const std::string& dir) {
    if (!osgDB::makeDirectory(dir)) {
        fprintf(stderr, "Cannot create directory %s\n", dir.c_str());
        return false;
    }
    osg::ref_ptr<osg::Geode> church = makeChurch();
    return writeNode(*makeSkyDome(), dir + "/" + demomodels::skyDome) &&
           writeImage(*plasterImage(), dir + "/" + demomodels::churchTexture) &&
           writeNode(*church, dir + "/" + demomodels::church) &&
           writeNode(*makeInfoSign(), dir + "/" + demomodels::infoSign);
}
