#pragma once

#include <osg/NodeCallback>

// The viewer draws a frame only when something changed: its camera moved, input came, or a part of the scene
// posted a request here because it changed on its own (a finished load, a layer switched, the sun moved, a status
// line). Any thread may post; the main loop takes the requests once a frame.
namespace RedrawRequest {

void post();
// Main thread: whether a frame was asked for since the last call.
bool take();

}  // namespace RedrawRequest

// Cull callback of a node that moves by itself (rain, an explosion): while it is in view and still moving, every
// frame is drawn. A particle effect stops moving once its emitter has ended and its last particle died.
class AnimatedInView : public osg::NodeCallback {
public:
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    // Whether node still changes from frame to frame.
    static bool isMoving(const osg::Node* node);

protected:
    ~AnimatedInView() override = default;
};
