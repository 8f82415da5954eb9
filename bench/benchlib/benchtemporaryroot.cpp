#include "temporaryroot.h"

// Each benchmark keeps what it and the programs it starts leave in a
// temporary folder of its own, removed when it exits.
static const KarvoTest::TemporaryRoot scTemporaryRoot;
