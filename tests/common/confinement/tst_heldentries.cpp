#include "testregistry.h"

#include <common/confinement/heldentries.h>

#include <QScopeGuard>
#include <QTest>

using Karvo::HeldEntries;

// The set of entries that installed steps hold: a path stays held while
// any of its holders does, and the content it gets back is that of the
// holder that took it last.
class tst_HeldEntries : public QObject
{
    Q_OBJECT

private slots:
    void holdersOfOnePath()
    {
        HeldEntries &held = HeldEntries::instance();
        const auto clear = qScopeGuard([&held] { held.clear(); });
        const int host = 0;
        const int plugin = 0;
        held.hold(&host, { { QStringLiteral("/t/Licenses"), QStringLiteral("/t/Licenses/license.txt") },
                           { { QStringLiteral("/t/Licenses/license.txt"), "host" } } });
        held.hold(&plugin, { { QStringLiteral("/t/Licenses/license.txt/") },
                             { { QStringLiteral("/t/Licenses/license.txt"), "plugin" } } });

        QVERIFY(held.isHeld(QStringLiteral("/t/Licenses/./license.txt")));
        QVERIFY(!held.isHeld(QStringLiteral("/t")));
        QVERIFY(held.isHeldWithin(QStringLiteral("/t")));
        QVERIFY(!held.isHeldWithin(QStringLiteral("/t/Lic")));
        QCOMPARE(held.contentOf(QStringLiteral("/t/Licenses/license.txt")).value_or("none"), QByteArray("plugin"));
        QVERIFY(!held.contentOf(QStringLiteral("/t/Licenses")));

        // The plugin's undo leaves the host's text; the host's takes all.
        held.release(&plugin);
        QCOMPARE(held.contentOf(QStringLiteral("/t/Licenses/license.txt")).value_or("none"), QByteArray("host"));
        held.release(&host);
        QVERIFY(!held.isHeld(QStringLiteral("/t/Licenses/license.txt")));
        QVERIFY(!held.isHeldWithin(QStringLiteral("/t")));

        // Held again, a holder's entries are those it names now.
        held.hold(&host, { { QStringLiteral("/t/a") }, {} });
        held.hold(&host, { { QStringLiteral("/t/b") }, {} });
        QVERIFY(!held.isHeld(QStringLiteral("/t/a")));
        QVERIFY(held.isHeld(QStringLiteral("/t/b")));
    }
};

KARVO_TEST(tst_HeldEntries)

#include "tst_heldentries.moc"
