// Marker documents of the point-data readers.
#include <string>
#include <vector>

#include "fuzzsupport/input_file.h"
#include "omvilib/base/pointdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const InputFile file("markers.xml");
    // An input whose file cannot be written is skipped; the positions and labels read are never
    // checked, since only the reading is exercised.
    if (!file.write(data, size)) return 0;
    std::vector<osg::Vec3d> positions;
    std::vector<std::string> labels;
    Pointdata::FeatureInfo::getMarkerPositions(file.path(), positions, labels);
    return 0;
}
