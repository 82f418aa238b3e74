/*
 * Keeps a process-wide flag that any thread sets and the main loop clears, and a cull callback
 * that sets it each frame its node moves.
 */
#include "omvilib/base/redrawrequest.h"

#include <atomic>
#include <osgParticle/Emitter>
#include <osgParticle/ParticleEffect>

namespace {

std::atomic<bool> requested{false};

}  // namespace

namespace RedrawRequest {

void post() { requested.store(true, std::memory_order_release); }

// One exchange both reads and clears, so a racing post is either returned now or kept for the next
// call.
bool take() { return requested.exchange(false, std::memory_order_acq_rel); }

}  // namespace RedrawRequest

bool AnimatedInView::isMoving(const osg::Node* node) {
    const auto* effect = dynamic_cast<const osgParticle::ParticleEffect*>(node);
    if (effect == nullptr) return true;
    const osgParticle::Emitter* emitter = effect->getEmitter();
    return (emitter != nullptr && emitter->isAlive()) || !effect->areAllParticlesDead();
}

void AnimatedInView::operator()(osg::Node* node, osg::NodeVisitor* nv) {
    if (isMoving(node)) RedrawRequest::post();
    traverse(node, nv);
}
