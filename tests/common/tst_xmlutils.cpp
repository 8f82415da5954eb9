#include "testregistry.h"

#include <common/xmlutils.h>

#include <QBuffer>
#include <QDomDocument>
#include <QTest>

#include <functional>

namespace {

QByteArray nested(int depth)
{
    return QByteArray("<a>").repeated(depth) + "text" + QByteArray("</a>").repeated(depth);
}

} // namespace

class TstXmlUtils : public QObject
{
    Q_OBJECT

private slots:
    // Each row is read from bytes, from text and from a device; all three
    // must agree.
    void setDomContent_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");

        QTest::newRow("flat") << QByteArray("<a><b>x</b><b/></a>") << true << QString() << 0 << 0;
        QTest::newRow("256 deep") << nested(256) << true << QString() << 0 << 0;
        QTest::newRow("257 deep") << nested(257) << false
            << "Elements are nested deeper than 256 levels." << 1 << 771;
        QTest::newRow("100000 deep, never closed") << QByteArray("<a>\n").repeated(100000)
            << false << "Elements are nested deeper than 256 levels." << 257 << 3;
        QTest::newRow("deep, then not well-formed") << nested(300).left(900) + "<" << false
            << "Elements are nested deeper than 256 levels." << 1 << 771;
        QTest::newRow("not well-formed, shallow") << QByteArray("<a><b></a>") << false
            << "Opening and ending tag mismatch." << 1 << 10;
        QTest::newRow("siblings do not add up")
            << "<r>" + QByteArray("<a><b/></a>").repeated(1000) + "</r>" << true << QString()
            << 0 << 0;
    }

    void setDomContent()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, read);
        QFETCH(QString, message);
        QFETCH(int, line);
        QFETCH(int, column);

        QBuffer buffer(&xml);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        const std::function<bool(QDomDocument *, QString *, int *, int *)> readers[] = {
            [&](QDomDocument *d, QString *m, int *l, int *c) {
                return Karvo::setDomContent(d, xml, m, l, c);
            },
            [&](QDomDocument *d, QString *m, int *l, int *c) {
                return Karvo::setDomContent(d, QString::fromUtf8(xml), m, l, c);
            },
            [&](QDomDocument *d, QString *m, int *l, int *c) {
                return Karvo::setDomContent(d, &buffer, m, l, c);
            }
        };
        for (const auto &reader : readers) {
            QDomDocument document;
            QString actualMessage;
            int actualLine = 0;
            int actualColumn = 0;
            QCOMPARE(reader(&document, &actualMessage, &actualLine, &actualColumn), read);
            if (read) {
                QCOMPARE(document.documentElement().tagName(), QString::fromLatin1(xml.mid(1, 1)));
                continue;
            }
            QCOMPARE(actualMessage, message);
            QCOMPARE(actualLine, line);
            QCOMPARE(actualColumn, column);
        }
    }
};

KARVO_TEST(TstXmlUtils)
#include "tst_xmlutils.moc"
