// GPX tracks as the viewer's start track reads them.
#include <osg/ref_ptr>

#include "fuzzsupport/input_file.h"
#include "omvilib/base/gpstrack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const InputFile file("track.gpx");
    if (!file.write(data, size)) return 0;
    osg::ref_ptr<GpsTrack> track = new GpsTrack;
    track->parseGpx(file.path());
    return 0;
}
