#pragma once

#include <osg/Group>
#include <osg/ref_ptr>

// A dome model of the structure the sky expects: a group whose first child is a geode whose first drawable
// is a geometry of unit-radius rings, the lowest ring at lowestElevation degrees (below the horizon when
// negative), up to a single top vertex at (0, 0, 1), drawn as triangles.
osg::ref_ptr<osg::Group> makeSkyDomeModel(double lowestElevation = -10, int rings = 6, int segments = 16);
