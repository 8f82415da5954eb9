#include "binaryfixture.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <tools/kitforge.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using Karvo::BinaryContent;

class tst_Kitforge : public QObject
{
    Q_OBJECT

private slots:
    void createMTDatFile_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("after other bytes") << QByteArray("executable bytes");
    }

    // Six little-endian values at the current position, the file left open.
    void createMTDatFile()
    {
        QFETCH(QByteArray, before);

        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("installer.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
        KarvoTools::createMTDatFile(file);
        QVERIFY(file.isOpen());
        QCOMPARE(file.pos(), before.size() + 48);
        file.close();

        QByteArray expected = before;
        for (qint64 value : { qint64(0), qint64(0), qint64(0), qint64(32),
                BinaryContent::UninstallerMarker, qint64(BinaryContent::BinaryContentCookie) }) {
            char bytes[8];
            qToLittleEndian(value, bytes);
            expected.append(bytes, 8);
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected);
    }

    void createMTDatFileWriteFails()
    {
        QFile full(QStringLiteral("/dev/full"));
        if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            QSKIP("This system has no /dev/full.");
        QVERIFY(!KarvoTest::errorOf([&] { KarvoTools::createMTDatFile(full); }).isEmpty());
    }
};

KARVO_TEST(tst_Kitforge)
#include "tst_kitforge.moc"
