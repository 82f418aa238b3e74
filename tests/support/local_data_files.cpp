#include "support/local_data_files.h"

#include <osg/Geode>
#include <osg/ShapeDrawable>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include "support/tempdir.h"
#include "support/tile_files.h"

namespace {

constexpr int gridNodes = 3;
constexpr double gridSpacing = 10;
constexpr float ballRadius = 10;

}  // namespace

bool writeGridFile(const std::string& path, double x0, double y0, float value) {
    Grd6Fixture grid;
    grid.nx = grid.ny = gridNodes;
    grid.xlo = x0;
    grid.xhi = x0 + gridNodes * gridSpacing;
    grid.ylo = y0;
    grid.yhi = y0 + gridNodes * gridSpacing;
    grid.zlo = grid.zhi = value;
    grid.values.assign(gridNodes * gridNodes, value);
    return writeFile(path, grd6FileBytes(grid));
}

bool writeBallModel(const std::string& path, const osg::Vec3& centre, const std::string& name) {
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(name);
    geode->addDrawable(new osg::ShapeDrawable(new osg::Sphere(centre, ballRadius)));
    return osgDB::writeNodeFile(*geode, path);
}

osg::ref_ptr<osg::Node> readShapefileNode(const std::string& path) {
    osgDB::ReaderWriter* reader = osgDB::Registry::instance()->getReaderWriterForExtension("shp");
    if (!reader) return nullptr;
    return reader->readNode(path, nullptr).getNode();
}
