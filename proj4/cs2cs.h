#pragma once

// Converts between WGS84 degrees and the Slovene Gauss-Krueger grid (metres) through PROJ.
// Every member is safe from any thread: one mutex guards the shared projection objects.
class Cs2cs {
public:
    // On failure returns false and leaves x and y unchanged. NaN in gives NaN out without calling PROJ.
    static bool wgs84ToGaussKrSlo(double lon, double lat, double& x, double& y);
    // The inverse, with the same failure rules.
    static bool gaussKrSloTowgs84(double x, double y, double& lon, double& lat);
    // Sets the projections up on first use; a failed set-up is reported once and not retried.
    static void ensureInit();
    // Frees the projections so that the next conversion sets them up again.
    static void deInitialize();

private:
    static void ensureInitLocked();
    static bool isInitialized;
};
