// ZDL layer documents through the loader with every element plug-in, over a small flat world, then one update
// traversal of the layer (some plug-ins finish their work there).
#include <osg/ref_ptr>
#include <osgUtil/UpdateVisitor>

#include "fuzzsupport/input_file.h"
#include "loaders/zdl/zdlloader.h"
#include "omvilib/storage/resourcebag.h"
#include "omvilib/world/world.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"

namespace {

struct Fixture {
    InputFile file{"l-0-0.xml"};
    RecordingLoader dataLoader;
    osg::ref_ptr<World> world = makeTestWorld(&dataLoader, osg::Vec3f(2500, 2500, 400), 300);
    ResourceBag bag;
    ZDLLoader loader;
    LayerLoaderContext ctx{world.get(), &bag, nullptr};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* const fixture = new Fixture;  // lives as long as the process: the world outlives every layer
    if (!fixture->file.write(data, size)) return 0;
    osg::ref_ptr<Layer> layer = fixture->loader.loadLayer(fixture->file.path(), &fixture->ctx);
    if (layer->getNode()) {
        osgUtil::UpdateVisitor update;
        layer->getNode()->accept(update);
    }
    return 0;
}
