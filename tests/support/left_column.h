#pragma once

// Where the controls of the viewer's left column are, in window pixels, under the toolkit's default theme and the
// viewer's default view size: the check box of the first layer, the first row of the local data list, the two
// choices of the flood-data panel and its check box. Rows of both lists are 23 pixels apart.
namespace leftColumn {

constexpr int layerCheckX = 13, firstLayerY = 29, rowHeight = 23;
constexpr int localItemX = 38, firstLocalItemY = 259;
constexpr int choiceX = 94, sectionChoiceY = 497, rangeChoiceY = 548;
constexpr int relativeX = 11, relativeY = 582;

}  // namespace leftColumn
