/*
 * Keeps the registered test classes in one list for the test main.
 */
#include "testregistry.h"

namespace KarvoTest {

static std::vector<RegisteredTest> &registry()
{
    // Made on first use, so a registration from another file's static initialiser finds it
    // whatever the order.
    static std::vector<RegisteredTest> tests;
    return tests;
}

bool registerTest(const char *name, TestFactory factory)
{
    registry().push_back({ name, std::move(factory) });
    return true;
}

const std::vector<RegisteredTest> &registeredTests()
{
    return registry();
}

} // namespace KarvoTest
