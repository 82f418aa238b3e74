#pragma once

#include <osg/Group>
#include <osg/ref_ptr>
#include <string>

class WorldStorage;

// A dome model of the structure the sky expects: a group whose first child is a geode whose first drawable
// is a geometry of rings of the given radius, the lowest ring at lowestElevation degrees (below the horizon
// when negative), up to a single top vertex at (0, 0, radius), drawn as triangles.
osg::ref_ptr<osg::Group> makeSkyDomeModel(float radius = 1, double lowestElevation = -10, int rings = 6,
                                          int segments = 16);

// A local storage under dir whose models hold model as "skydome2.osg"; with no model, a storage without it.
osg::ref_ptr<WorldStorage> storageWithSkyDome(const std::string& dir, osg::Node* model);
