#pragma once

#include <osg/Referenced>

// A list of track points read from GPX.
class GpsTrack : public osg::Referenced {};
