/*
 * Builds a test world with a recording data loader and a loader context, then loads ZDL documents
 * through the real loader with stderr captured. The camera starts 2500 m east and north of origin
 * at 400 m, e.g. (2500, 2500, 400) for origin zero.
 */
#include "zdl_documents.h"

#include <gtest/gtest.h>

#include <osg/NodeVisitor>
#include <osgUtil/UpdateVisitor>

#include "support/terrainfixtures.h"

ZDLDocuments::ZDLDocuments(float terrainZ, WorldStorage* storage, bool withBag, const osg::Vec2d& origin)
    : world(makeTestWorld(&dataLoader, osg::Vec3f(origin.x() + 2500, origin.y() + 2500, 400), terrainZ, {}, origin)),
      ctx(world.get(), withBag ? &bag : nullptr, storage) {}

osg::ref_ptr<osg::Group> ZDLDocuments::load(const std::string& objects, std::string* log) {
    const std::string file = dir.file("l-0-0.xml");
    // Each call overwrites the same file, so only the latest objects are loaded.
    EXPECT_TRUE(writeFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects>" + objects + "</objects>\n"));
    return loadFile(file, log);
}

osg::ref_ptr<osg::Group> ZDLDocuments::loadFile(const std::string& fileName, std::string* log) {
    ::testing::internal::CaptureStderr();
    osg::ref_ptr<Layer> layer = loader.loadLayer(fileName, &ctx);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (log) *log = err;
    // Null when the layer built no node or its node is not a group.
    return layer->getNode() ? layer->getNode()->asGroup() : nullptr;
}

void runUpdate(osg::Node* node) {
    osgUtil::UpdateVisitor update;
    node->accept(update);
}
