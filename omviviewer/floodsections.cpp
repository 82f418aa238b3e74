/*
 * Holds the fixed table of river sections and their flow ranges, looks a section up by name
 * ignoring case, and builds the path of one surface file from the flood path, section and range.
 */
#include "floodsections.h"

#include <strings.h>

const std::vector<FloodSection>& floodSections() {
    // A function-local static, built on the first call; C++11 makes that initialisation
    // thread-safe, and it lasts until the process ends.
    static const std::vector<FloodSection> sections = {
        {"Kokra-cel-1D", {"0-5", "5-10", "10-20", "20-30", "30-40", "40-50", "50-60", "60-70", "70-188", "188-201"}},
        {"Mali_graben-cel-1D",
         {"0-95", "95-100", "100-110", "110-115", "115-120", "120-125", "150-175", "175-200", "200-225"}},
        {"Mali_graben-del1-2D", {"0-150", "150-190", "190-250"}},
        {"Mali_graben-del2-2D", {"0-150", "150-190", "190-250"}},
        {"Mali_graben-del3-2D", {"0-130", "130-150", "150-190", "190-250"}},
        {"Mura-cel-1D", {"0-410", "410-500", "500-600", "600-700", "700-800", "800-1000", "1000-1500", "1500-2000"}},
        {"Reka-cel-1D", {"0-200", "200-250", "250-300"}},
        {"Sava-cel-1D", {"0-3005", "3005-3050", "3050-3290", "3290-3350", "3350-3830"}},
        {"Vipava-cel-1D", {"0-296", "296-369", "369-386", "386-422"}},
    };
    return sections;
}

const FloodSection* findFloodSection(const std::string& name) {
    for (const FloodSection& section : floodSections())
        if (strcasecmp(section.name, name.c_str()) == 0) return &section;
    return nullptr;
}

std::string floodSurfacePath(const std::string& floodPath, const std::string& section, const std::string& range,
                             bool relative) {
    // For example "/data", "Reka-cel-1D", "0-200" and relative true give
    // "/data/Reka-cel-1D/0-200/rel.grd".
    return floodPath + "/" + section + "/" + range + (relative ? "/rel.grd" : "/abs.ive");
}
