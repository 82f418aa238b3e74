// Terrain height queries on a fine tile (resolution 80): microseconds per call without and with a KdTree. The tree is
// what makes a height query cheap enough for every frame's camera and every placed object: it must pay for itself
// many times over.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <osg/Geode>
#include <osg/KdTree>
#include <osg/Timer>

#include "bench/goal.h"
#include "omvilib/world/quad.h"

namespace {

constexpr int RESOL = 80;
constexpr int QUERIES = 20000;
constexpr double kdTreeSpeedUpGoal = 10;

osg::ref_ptr<QuadSingle> hillyTile() {
    osg::ref_ptr<osg::HeightField> hf = new osg::HeightField;
    hf->allocate(RESOL + 1, RESOL + 1);
    hf->setOrigin(osg::Vec3(0, 0, 0));
    hf->setXInterval(1000.0f / RESOL);
    hf->setYInterval(1000.0f / RESOL);
    for (int c = 0; c <= RESOL; ++c)
        for (int r = 0; r <= RESOL; ++r) hf->setHeight(c, r, 400 + 50 * std::sin(c * 0.3) * std::cos(r * 0.2));
    return new QuadSingle(Coords::GaussKr(0, 0), 1000, RESOL, 256, hf.get(), nullptr);
}

double microsPerQuery(Quad* q) {
    srand(1);
    double sum = 0;
    const osg::Timer_t t0 = osg::Timer::instance()->tick();
    for (int i = 0; i < QUERIES; ++i) sum += q->getTerrainHeight(rand() % 1000, rand() % 1000);
    const double us = osg::Timer::instance()->delta_u(t0, osg::Timer::instance()->tick()) / QUERIES;
    if (sum == 0) std::printf("(no terrain hit)\n");
    return us;
}

}  // namespace

int main() {
    osg::ref_ptr<Quad> q = new Quad(Coords::GaussKr(0, 0), 1000, nullptr, nullptr);
    osg::ref_ptr<QuadSingle> plain = hillyTile();
    plain->getChild(0)->asGeode()->getDrawable(0)->setShape(nullptr);  // drop the KdTree the tile builds
    q->setFine(plain.get());
    const double without = microsPerQuery(q.get());

    osg::ref_ptr<QuadSingle> indexed = hillyTile();
    indexed->getChild(0)->asGeode()->getDrawable(0)->setShape(nullptr);
    const osg::Timer_t t0 = osg::Timer::instance()->tick();
    osg::ref_ptr<osg::KdTreeBuilder> builder = new osg::KdTreeBuilder;
    indexed->accept(*builder);
    const double buildMs = osg::Timer::instance()->delta_m(t0, osg::Timer::instance()->tick());
    q->setFine(indexed.get());
    const double with = microsPerQuery(q.get());

    std::printf(
        "getTerrainHeight on a fine tile (res %d): %.2f us/call without KdTree, %.2f us/call with "
        "(KdTree built in %.2f ms); speed-up %.1fx\n",
        RESOL, without, with, buildMs, without / with);
    goalAtLeast("height query on a fine tile, without KdTree over with", without / with, kdTreeSpeedUpGoal);
    return 0;
}
