/*
 * Builds the immutable surface by moving the samples and squares in.
 */
#include "omvilib/world/drapesurface.h"

DrapeSurface::DrapeSurface(osg::ref_ptr<const TerrainSamples> samples, std::vector<PlanRect> squares)
    : samples(std::move(samples)), squares(std::move(squares)) {}
