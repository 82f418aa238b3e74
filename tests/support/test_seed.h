#pragma once

// The seed of a test's random choices: OMVI_TEST_SEED when it is set, else a fresh one each run. It is printed, so
// that the run of a failure can be replayed.
unsigned testSeed();
