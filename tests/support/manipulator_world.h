#pragma once

#include <cmath>
#include <functional>
#include <osg/FrameStamp>
#include <osg/Matrixd>
#include <osg/ref_ptr>

#include "omvilib/base/omviconfig.h"
#include "omvilib/world/world.h"
#include "omviviewer/obsviewer.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"

// What a camera manipulator needs, headless: the test world of 1000 m tiles (flat at z unless height is given),
// a loader without a thread and a viewer that is never realised. Viewer tests only (the viewer library).
struct ManipulatorWorld {
    explicit ManipulatorWorld(float z = 300, const std::function<float(int col, int row)>& height = {}) {
        OmviConfig::getInstance()->setTranslationSpeed(10);
        OmviConfig::getInstance()->setRotationSpeed(0.31415927f);
        world = makeTestWorld(&loader, osg::Vec3f(2500, 2500, 400), z, height);
        viewer = new ObsViewer(50000);
        viewer->getFrameStamp()->setSimulationTime(0);
    }
    void setTime(double t) { viewer->getFrameStamp()->setSimulationTime(t); }

    RecordingLoader loader;
    osg::ref_ptr<World> world;
    osg::ref_ptr<ObsViewer> viewer;
};

// A level camera at eye looking along the compass heading (radians, clockwise from north).
inline osg::Matrixd levelCamera(const osg::Vec3d& eye, double heading = 0) {
    return osg::Matrixd::rotate(M_PI / 2, osg::X_AXIS) * osg::Matrixd::rotate(-heading, osg::Z_AXIS) *
           osg::Matrixd::translate(eye);
}
