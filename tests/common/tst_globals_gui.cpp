/*
 * Runs the shared HTML cases through Karvo::htmlToString() and compares the texts, without the ban
 * on warnings set in tst_globals.cpp.
 */
#include "htmlcases.h"
#include "testregistry.h"

#include <common/globals.h>

#include <QTest>

class TstGlobalsGui : public QObject
{
    Q_OBJECT

private slots:
    void htmlToString_data()
    {
        addHtmlCases();
    }

    void htmlToString()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(Karvo::htmlToString(html), text);
    }
};

KARVO_TEST(TstGlobalsGui)
#include "tst_globals_gui.moc"
