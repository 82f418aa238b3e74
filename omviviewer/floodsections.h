#pragma once

#include <string>
#include <vector>

// A river section with precomputed flood surfaces, and its flow ranges in m3/s.
struct FloodSection {
    const char* name;
    std::vector<const char*> ranges;
};

// The sections the flood-data panel offers, in the order it lists them.
const std::vector<FloodSection>& floodSections();

// The section of that name, ignoring case; null for "/" and any other name.
const FloodSection* findFloodSection(const std::string& name);

// Where the surface of a section and range lies under the flood path: "rel.grd" holds water depths above the
// terrain, "abs.ive" an absolute surface.
std::string floodSurfacePath(const std::string& floodPath, const std::string& section, const std::string& range,
                             bool relative);
