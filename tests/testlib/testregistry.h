/*
 * Lets a test class enter itself in the list the test main runs: KARVO_TEST defines a static whose
 * initialiser calls registerTest().
 */
#ifndef TESTREGISTRY_H
#define TESTREGISTRY_H

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace KarvoTest {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

// Returns true so that the call can initialise a static.
bool registerTest(const char *name, TestFactory factory);

struct RegisteredTest
{
    // Kept as a pointer: the text must live as long as the registry, as the literal from
    // KARVO_TEST does.
    const char *name;
    TestFactory factory;
};

const std::vector<RegisteredTest> &registeredTests();

} // namespace KarvoTest

// Registers a QtTest class with the area's test executable.
#define KARVO_TEST(Class) \
    static const bool karvoTestRegistered_##Class = \
        KarvoTest::registerTest(#Class, [] { return std::unique_ptr<QObject>(new Class); });

#endif // TESTREGISTRY_H
