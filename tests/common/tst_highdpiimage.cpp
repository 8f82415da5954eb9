/*
 * Checks which image path a helper program prints for a given scale factor. Each row creates the
 * same set of image files in a fresh directory, starts the helper with the scale factor in its
 * environment, and compares the one path it writes to standard output.
 */
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TstHighDpiImage : public QObject
{
    Q_OBJECT

private slots:
    void replaceHighDpiImage_data()
    {
        QTest::addColumn<QString>("scaleFactor");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("result");

        QTest::newRow("high DPI, variant exists") << QStringLiteral("2") << QStringLiteral("logo.png")
                                                  << QStringLiteral("logo@2x.png");
        QTest::newRow("high DPI, no variant") << QStringLiteral("2") << QStringLiteral("icon.png")
                                              << QStringLiteral("icon.png");
        // "@2x" goes before the last dot, so the rest of the name stays whole.
        QTest::newRow("high DPI, several dots") << QStringLiteral("2") << QStringLiteral("logo.dark.png")
                                                << QStringLiteral("logo.dark@2x.png");
        QTest::newRow("high DPI, several dots, no variant") << QStringLiteral("2")
            << QStringLiteral("banner.dark.png") << QStringLiteral("banner.dark.png");
        QTest::newRow("normal DPI") << QStringLiteral("1") << QStringLiteral("logo.png")
                                    << QStringLiteral("logo.png");
    }

    void replaceHighDpiImage()
    {
        QFETCH(QString, scaleFactor);
        QFETCH(QString, image);
        QFETCH(QString, result);

        QTemporaryDir dir;
        // The files stay empty, as the test compares paths and not pictures.
        for (const char *name : { "logo.png", "logo@2x.png", "icon.png", "logo.dark.png",
                                  "logo.dark@2x.png", "banner.dark.png", "banner@2x.png" }) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The helper needs no display this way. Both variables must be set before it starts,
        // because Qt reads them while the application object is created.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
        helper.setProcessEnvironment(environment);
        helper.start(QStringLiteral(TOLVANE_BINARY_DIR "/tests/common/highdpiimage/highdpiimage"),
                     { dir.filePath(image) });
        QVERIFY2(helper.waitForFinished(60000), qPrintable(helper.errorString()));
        QCOMPARE(helper.exitCode(), 0);
        // Trimming removes the line end after the path.
        QCOMPARE(QString::fromLocal8Bit(helper.readAllStandardOutput()).trimmed(), dir.filePath(result));
    }
};

KARVO_TEST(TstHighDpiImage)
#include "tst_highdpiimage.moc"
