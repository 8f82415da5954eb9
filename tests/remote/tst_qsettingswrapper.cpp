#include "testregistry.h"

#include <remote/qsettingswrapper.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using Karvo::QSettingsWrapper;

class tst_QSettingsWrapper : public QObject
{
    Q_OBJECT

private slots:
    void fileStore()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        {
            QSettingsWrapper settings(file, QSettings::IniFormat);
            QVERIFY(settings.isWritable());
            settings.setValue(QStringLiteral("a"), QStringLiteral("1"));
            settings.setValue(QStringLiteral("group/b"), QVariantHash{ { QStringLiteral("k"), 2 } });
            settings.setValue(QStringLiteral("c"), QStringList{ QStringLiteral("x"), QStringLiteral("y") });
            settings.remove(QStringLiteral("c"));
            QCOMPARE(settings.value(QStringLiteral("missing")), QVariant());
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
        }
        // Readable for group and others once the store is gone.
        QVERIFY(QFileInfo(file).permissions().testFlag(QFile::ReadGroup));
        QVERIFY(QFileInfo(file).permissions().testFlag(QFile::ReadOther));

        const QSettingsWrapper reread(file, QSettings::IniFormat);
        QCOMPARE(reread.allKeys(), QStringList({ QStringLiteral("a"), QStringLiteral("group/b") }));
        QCOMPARE(reread.value(QStringLiteral("a")).toString(), QStringLiteral("1"));
        QCOMPARE(reread.value(QStringLiteral("group/b")).toHash().value(QStringLiteral("k")).toInt(), 2);
    }

    void brokenFile()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("broken.ini"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("[unterminated\n=\n");
        out.close();
        const QSettingsWrapper settings(file, QSettings::IniFormat);
        QCOMPARE(settings.status(), QSettings::FormatError);
    }
};

KARVO_TEST(tst_QSettingsWrapper)
#include "tst_qsettingswrapper.moc"
