/*
 * Builds a test sky dome and writes it into a local storage. makeSkyDomeModel places rings of
 * vertices from lowestElevation up to below the zenith, each of segments points around the
 * vertical axis, adds one top vertex, joins neighbouring rings with quads split into two triangles
 * and closes the highest ring with a fan to the top. storageWithSkyDome saves such a model where
 * the storage expects skydome2.osg.
 */
#include "support/sky_dome_model.h"

#include <cmath>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PrimitiveSet>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>

#include "omvilib/storage/storage.h"

osg::ref_ptr<osg::Group> makeSkyDomeModel(float radius, double lowestElevation, int rings, int segments) {
    const double degToRad = 3.141592653589793 / 180.0;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    for (int k = 0; k < rings; ++k) {
        // Ring k sits at lowestElevation + (90 - lowestElevation) * k / rings degrees; -10 and 6
        // rings give -10, 6.7, 23.3, 40, 56.7 and 73.3.
        const double e = (lowestElevation + (90.0 - lowestElevation) * k / rings) * degToRad;
        for (int s = 0; s < segments; ++s) {
            const double a = 2 * 3.141592653589793 * s / segments;
            vertices->push_back(osg::Vec3(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)) * radius);
        }
    }
    // The top vertex follows all ring vertices, at rings * segments, 96 with the defaults.
    const unsigned top = vertices->size();
    vertices->push_back(osg::Vec3(0, 0, radius));

    // The defaults give 5 * 16 * 2 + 16 = 176 triangles.
    osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
    for (int k = 0; k < rings; ++k) {
        for (int s = 0; s < segments; ++s) {
            // The modulo wraps the last segment back to the ring's first vertex, closing each
            // ring.
            const unsigned a = k * segments + s, b = k * segments + (s + 1) % segments;
            // The highest ring has no ring above it, so each of its segments forms one triangle
            // with the top vertex.
            if (k + 1 == rings) {
                for (unsigned i : {a, b, top}) triangles->push_back(i);
            } else {
                // c and d are the same positions one ring up, segments indices further on.
                const unsigned c = a + segments, d = b + segments;
                for (unsigned i : {a, b, d, a, d, c}) triangles->push_back(i);
            }
        }
    }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(triangles.get());
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->addChild(geode.get());
    return group;
}

osg::ref_ptr<WorldStorage> storageWithSkyDome(const std::string& dir, osg::Node* model) {
    osg::ref_ptr<WorldStorage> storage = new LocalStorage("sky-world", dir + "/");
    if (model) {
        // getModelPath decides where under dir the file goes; its parent directories are made
        // before writing.
        const std::string path = storage->getModelPath("skydome2.osg");
        osgDB::makeDirectoryForFile(path);
        // A failed write answers null rather than a storage lacking the model.
        if (!osgDB::writeNodeFile(*model, path)) return nullptr;
    }
    return storage;
}
