#pragma once

class World;

// Coordinates that layer documents may place things at: within a margin around the world's grid, so that one
// stray number cannot stretch the scene's bound until the view loses everything. Any thread.
class WorldMargin {
public:
    // Metres beyond the grid's edges that still count as near the world.
    static constexpr double margin = 100000;
    // Without a world: the range of the Gauss-Krueger plane itself.
    static constexpr double planeLimit = 1e7;

    // True for finite coordinates near the world's grid (near the plane without a world).
    static bool isNear(const World* world, double x, double y);
};
