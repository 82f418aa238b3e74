#pragma once

#include <string>

// Model names the demo layers refer to, beside the sky dome that the viewer asks every storage for.
namespace demomodels {
constexpr const char* skyDome = "skydome2.osg";
constexpr const char* church = "church.osg";
constexpr const char* churchTexture = "church.jpg";
constexpr const char* infoSign = "info.osg";
// The church model is drawn at 1/20 of its size by the model layer.
constexpr double modelScale = 20;
}  // namespace demomodels

// Writes the sky dome, the church (with its texture beside it) and the information sign into dir.
bool writeModels(const std::string& dir);
