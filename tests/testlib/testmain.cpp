#include "temporaryroot.h"
#include "testregistry.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTest>
#include <QThreadPool>

#ifdef TOLVANE_TEST_GUI
#include <QApplication>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

// Runs every registered test class. "-class <Name>" (may be repeated) limits
// the run to the named classes; every other argument goes to QTest.
int main(int argc, char *argv[])
{
    // Before the application, whose platform may keep files there too.
    const KarvoTest::TemporaryRoot temporaryRoot;
    if (!temporaryRoot.isValid()) {
        std::fprintf(stderr, "Cannot make the temporary folder of the tests.\n");
        return 1;
    }
#ifdef TOLVANE_TEST_GUI
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
#ifdef __SANITIZE_THREAD__
    // A pooled thread takes its next task through Qt's own locks, which
    // ThreadSanitizer cannot see; a thread started for each task orders the
    // data handed to it.
    QThreadPool::globalInstance()->setExpiryTimeout(0);
#endif
    // As in the application, a write to a peer that has gone fails with
    // EPIPE; the test framework then leaves the signal alone in every class.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList selected;
    QList<char *> testArgs;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-class") == 0 && i + 1 < argc) {
            selected.append(QString::fromLocal8Bit(argv[++i]));
            continue;
        }
        testArgs.append(argv[i]);
    }

    auto tests = KarvoTest::registeredTests();
    std::sort(tests.begin(), tests.end(), [](const auto &a, const auto &b) {
        return std::strcmp(a.name, b.name) < 0;
    });

    for (const QString &name : std::as_const(selected)) {
        const bool known = std::any_of(tests.cbegin(), tests.cend(), [&name](const auto &test) {
            return name == QLatin1String(test.name);
        });
        if (!known) {
            std::fprintf(stderr, "Unknown test class: %s\n", qPrintable(name));
            return 1;
        }
    }

    int failures = 0;
    for (const KarvoTest::RegisteredTest &test : tests) {
        if (!selected.isEmpty() && !selected.contains(QString::fromLatin1(test.name)))
            continue;
        std::unique_ptr<QObject> object = test.factory();
        failures += QTest::qExec(object.get(), int(testArgs.size()), testArgs.data());
    }
    return failures == 0 ? 0 : 1;
}
