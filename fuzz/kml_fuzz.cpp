// KML files through the loader, draped on a small flat world.
#include <osg/Group>
#include <osg/ref_ptr>

#include "fuzzsupport/input_file.h"
#include "loaders/kml/kmlloader.h"
#include "omvilib/world/world.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"

namespace {

struct Fixture {
    InputFile file{"places.kml"};
    RecordingLoader dataLoader;
    osg::ref_ptr<World> world = makeTestWorld(&dataLoader, osg::Vec3f(2500, 2500, 400), 300);
    KMLLoader loader;
    Fixture() { loader.setWorldReference(world.get()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* const fixture = new Fixture;  // lives as long as the process: the world outlives every group
    if (!fixture->file.write(data, size)) return 0;
    osg::ref_ptr<osg::Group> group = fixture->loader.readFile(fixture->file.path().c_str());
    return 0;
}
