#pragma once

#include <functional>

// Asks the condition again and again, a few milliseconds apart, until it holds or `seconds` have passed; whether it
// held. For what another thread or process brings about and tells no one of.
bool waitUntil(const std::function<bool()>& condition, double seconds);
