/*
 * Checks the flood sections table and its lookups: each section's name, number of flow ranges, and
 * first and last range, in table order; a gap in one range list; lookup by name ignoring case,
 * with null for a separator, an empty name or a partial name; and how floodSurfacePath joins the
 * flood path, section and range with a file name picked by the relative flag.
 */
#include "omviviewer/floodsections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

TEST(FloodSections, NineSectionsWithTheirRangesInOrder) {
    const struct {
        const char* name;
        size_t ranges;
        const char* first;
        const char* last;
    } want[] = {
        {"Kokra-cel-1D", 10, "0-5", "188-201"},         {"Mali_graben-cel-1D", 9, "0-95", "200-225"},
        {"Mali_graben-del1-2D", 3, "0-150", "190-250"}, {"Mali_graben-del2-2D", 3, "0-150", "190-250"},
        {"Mali_graben-del3-2D", 4, "0-130", "190-250"}, {"Mura-cel-1D", 8, "0-410", "1500-2000"},
        {"Reka-cel-1D", 3, "0-200", "250-300"},         {"Sava-cel-1D", 5, "0-3005", "3350-3830"},
        {"Vipava-cel-1D", 4, "0-296", "386-422"},
    };
    const auto& sections = floodSections();
    // Stopping here on a size mismatch keeps the loop from indexing want past its end.
    ASSERT_EQ(sections.size(), std::size(want));
    for (size_t i = 0; i < sections.size(); ++i) {
        EXPECT_STREQ(sections[i].name, want[i].name);
        // Stopping on a wrong count also keeps front() and back() off an empty range list.
        ASSERT_EQ(sections[i].ranges.size(), want[i].ranges) << want[i].name;
        EXPECT_STREQ(sections[i].ranges.front(), want[i].first) << want[i].name;
        EXPECT_STREQ(sections[i].ranges.back(), want[i].last) << want[i].name;
    }
}

// The whole-river run of the Mali graben jumps from 120-125 to 150-175.
TEST(FloodSections, MaliGrabenHasNoRange125To150) {
    const FloodSection* section = findFloodSection("Mali_graben-cel-1D");
    ASSERT_NE(section, nullptr);
    const auto& r = section->ranges;
    const auto at = std::find_if(r.begin(), r.end(), [](const char* s) { return std::string(s) == "120-125"; });
    // The range must be found before the one after it is read.
    ASSERT_NE(at, r.end());
    EXPECT_STREQ(*(at + 1), "150-175");
}

TEST(FloodSections, FoundByNameIgnoringCase) {
    const struct {
        const char* name;
        const char* found;  // null: none
    } cases[] = {{"Kokra-cel-1D", "Kokra-cel-1D"},
                 {"kokra-CEL-1d", "Kokra-cel-1D"},
                 {"VIPAVA-CEL-1D", "Vipava-cel-1D"},
                 {"/", nullptr},
                 {"", nullptr},
                 {"Kokra", nullptr}};
    for (const auto& c : cases) {
        const FloodSection* section = findFloodSection(c.name);
        // A null section is printed as "(none)" so that the failure message names what was found.
        if (c.found)
            EXPECT_STREQ(section ? section->name : "(none)", c.found) << c.name;
        else
            EXPECT_EQ(section, nullptr) << c.name;
    }
}

// The flood path is UTF-8 and passes unchanged.
TEST(FloodSections, SurfacePathsUnderTheFloodPath) {
    // The flag picks the file: false gives the absolute model abs.ive, true the relative grid
    // rel.grd.
    EXPECT_EQ(floodSurfacePath(".", "Kokra-cel-1D", "0-5", false), "./Kokra-cel-1D/0-5/abs.ive");
    EXPECT_EQ(floodSurfacePath(".", "Kokra-cel-1D", "0-5", true), "./Kokra-cel-1D/0-5/rel.grd");
    EXPECT_EQ(floodSurfacePath("/podatki/poplave \xc4\x8d\xc5\xbe", "Sava-cel-1D", "3005-3050", true),
              "/podatki/poplave \xc4\x8d\xc5\xbe/Sava-cel-1D/3005-3050/rel.grd");
}
