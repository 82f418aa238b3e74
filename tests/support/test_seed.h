#pragma once

// The seed of a test's random sequence: OMVI_TEST_SEED when set (to replay a run), otherwise a fresh one. Printed
// either way, so that a failure can be replayed.
unsigned testSeed();
