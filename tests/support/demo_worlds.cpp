#include "support/demo_worlds.h"

DemoWorld demoWorld() { return {std::string(OMVI_BINARY_DIR) + "/demo-world", 515000, 76000, 8}; }

DemoWorld tinyWorld() { return {std::string(OMVI_BINARY_DIR) + "/tiny-world", 519000, 80000, 2}; }
