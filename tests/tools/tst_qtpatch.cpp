/*
 * Exercises the functions of QtPatch that overwrite bytes in binary files, replace text in text
 * files and read values from qmake, and compares resulting bytes, return values and warning texts.
 * Slots with a matching _data slot run once per row of its table; the rest build their input
 * inline. Files live in temporary directories, so the tests hand nothing on to one another. A
 * LogCapture has to be created before the call whose warnings it is asked for. The qmake tests run
 * small shell scripts in place of the real tool and therefore need /bin/sh.
 */
#include "binaryfixture.h"
#include "fixturefiles.h"
#include "logcapture.h"
#include "testregistry.h"

#include <tools/qtpatch.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString scInstallLog = QStringLiteral("qvr.installer.installlog");

// Runs with a directory put first on PATH, restored when the scope ends.
struct StandIn
{
    // Owns the folder that holds the script, so the script disappears together with the StandIn.
    // The constructor changes no environment variable; the program is reached through the full
    // name in path.
    QTemporaryDir dir;
    QString path;

    StandIn(const QString &name, const QByteArray &script, QFile::Permissions permissions
            = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
    {
        path = dir.filePath(name);
        KarvoTest::writeFile(path, script);
        // Done after writing because a newly written file normally has no execute bit, and the
        // script could not be started without one.
        QFile::setPermissions(path, permissions);
    }
};

// A device whose writes fail.
class FailingBuffer : public QBuffer
{
protected:
    // QIODevice::write() hands the -1 on to its caller. Reading is untouched, so the search bytes
    // can still be found and the failure comes at the first write.
    qint64 writeData(const char *, qint64) override
    {
        setErrorString(QStringLiteral("disk full"));
        return -1;
    }
};

} // namespace

// Qt Test calls the private slots by name through the meta-object, which is why the generated moc
// file is included at the end of this source file.
class tst_QtPatch : public QObject
{
    Q_OBJECT

private slots:
    void patchBinaryFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("search");
        QTest::addColumn<QByteArray>("replacement");
        QTest::addColumn<QByteArray>("expected");

        // The stamp has 21 bytes and the field 24, so adding "XYZ" makes the replacement exactly
        // as long as the bytes it covers, and head, middle and tail stay where they are.
        const QByteArray stamp = "2024-01-02 - 03:04:05";
        const QByteArray field = "@PLACEHOLDER-OF-21-BYTES";
        QTest::newRow("two occurrences, same length")
            << "head" + field + "middle" + field + "tail" << field << stamp + "XYZ"
            << "head" + stamp + "XYZ" + "middle" + stamp + "XYZ" + "tail";
        // Two bytes replace four, and the gap is filled with zero bytes so that the file keeps its
        // 8 bytes. The explicit length is needed because a literal without it would end at the
        // first zero.
        QTest::newRow("shorter replacement padded")
            << QByteArray("xxABCDyy") << QByteArray("ABCD") << QByteArray("12")
            << QByteArray("xx12\0\0yy", 8);
        // The first match is at offset 1, so "1234" also covers two of the four y. The second is
        // at offset 7, two bytes before the end, so the file grows from 9 to 11 bytes.
        QTest::newRow("longer replacement overwrites what follows")
            << QByteArray("xAByyyyAB") << QByteArray("AB") << QByteArray("1234")
            << QByteArray("x1234yy1234");
        // The first write covers the second "AB", which must then not count as a match. Patching
        // offsets 0 and 2 as found beforehand would give "121234".
        QTest::newRow("longer replacement over the next occurrence")
            << QByteArray("ABAB") << QByteArray("AB") << QByteArray("1234") << QByteArray("1234");
        // After the match at offset 0 the search goes on behind it. Taking the match at offset 1
        // as well would give "bbb".
        QTest::newRow("overlapping matches") << QByteArray("aaa") << QByteArray("aa")
            << QByteArray("bb") << QByteArray("bba");
        QTest::newRow("no occurrence") << QByteArray("abc") << QByteArray("zz")
            << QByteArray("yy") << QByteArray("abc");
        // QByteArray::indexOf() finds an empty needle at once, so this case needs its own
        // handling: the content stays as it is and the call still succeeds.
        QTest::newRow("empty search bytes") << QByteArray("abc") << QByteArray()
            << QByteArray("yy") << QByteArray("abc");
    }

    // Puts each row through both overloads, by file name and by open device, and expects the same
    // bytes from them. Finding nothing to replace counts as success.
    void patchBinaryFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, search);
        QFETCH(QByteArray, replacement);
        QFETCH(QByteArray, expected);

        QTemporaryDir dir;
        const QString path = KarvoTest::writeFixture(dir.filePath("binary"), content);
        QVERIFY(QtPatch::patchBinaryFile(path, search, replacement));
        QCOMPARE(KarvoTest::readFile(path), expected);

        QBuffer buffer;
        buffer.setData(content);
        QVERIFY(buffer.open(QIODevice::ReadWrite));
        QVERIFY(QtPatch::patchBinaryFile(&buffer, search, replacement));
        // A successful call leaves the device at its start, wherever the last write ended.
        QCOMPARE(buffer.pos(), 0);
        QCOMPARE(buffer.data(), expected);
    }

    void patchBinaryFileRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("read-only") << int(QIODevice::ReadOnly);
        QTest::newRow("write-only") << int(QIODevice::WriteOnly);
        QTest::newRow("closed") << int(QIODevice::NotOpen);
    }

    void patchBinaryFileRefused()
    {
        QFETCH(int, mode);

        QBuffer buffer;
        buffer.setData("xxABxx");
        // The closed row stays unopened. The other two move to offset 2, so that a refused call
        // which rewinds the device would be noticed.
        if (mode != QIODevice::NotOpen) {
            QVERIFY(buffer.open(QIODevice::OpenMode(mode)));
            buffer.seek(2);
        }
        KarvoTest::LogCapture log;
        QVERIFY(!QtPatch::patchBinaryFile(&buffer, "AB", "CD"));
        QCOMPARE(buffer.data(), QByteArray("xxABxx"));
        if (mode != QIODevice::NotOpen)
            QCOMPARE(buffer.pos(), 2);
        QCOMPARE(log.texts(QtWarningMsg, scInstallLog),
            QStringList{ "qpatch: warning: This function needs an open device for writing." });
    }

    void patchBinaryFileWriteFails()
    {
        FailingBuffer buffer;
        buffer.setData("xxABxx");
        QVERIFY(buffer.open(QIODevice::ReadWrite));
        KarvoTest::LogCapture log;
        QVERIFY(!QtPatch::patchBinaryFile(&buffer, "AB", "CD"));
        QCOMPARE(log.texts(QtWarningMsg, scInstallLog),
            QStringList{ "qpatch: warning: write failed: \"disk full\"" });
    }

    void patchBinaryFileByName()
    {
        QTemporaryDir dir;
        KarvoTest::LogCapture log;
        const QString missing = dir.filePath("missing");
        QVERIFY(!QtPatch::patchBinaryFile(missing, "a", "b"));
        // Opening a missing file for reading and writing would create it, so the check for
        // existence has to come before the open.
        QVERIFY(!QFile::exists(missing));
        QCOMPARE(log.texts(QtWarningMsg, scInstallLog),
            QStringList{ QStringLiteral("qpatch: warning: file \"%1\" not found").arg(missing) });

        const QString path = KarvoTest::writeFixture(dir.filePath("open"), "abc");
        QFile open(path);
        QVERIFY(open.open(QIODevice::ReadOnly));
        QVERIFY(!QtPatch::openFileForPatching(&open));
        // The refusal must leave the caller's file open in the mode it had.
        QCOMPARE(open.openMode(), QIODevice::ReadOnly);
        // The same capture still holds the warning about the missing file, hence last().
        QVERIFY(log.texts(QtWarningMsg, scInstallLog).last()
            .endsWith("is open, so it cannot be opened again."));
    }

    // A folder cannot be opened read-write: about 30 seconds of attempts.
    void patchBinaryFileFolder()
    {
        QTemporaryDir dir;
        KarvoTest::LogCapture log;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!QtPatch::patchBinaryFile(dir.path(), "a", "b"));
        // The bound is a second below the expected 30, which leaves room for waits that end
        // slightly early.
        QVERIFY(timer.elapsed() >= 29000);
        const QStringList warnings = log.texts(QtWarningMsg, scInstallLog);
        // Two warnings for the whole call, not one per attempt. Only the text of the first is
        // pinned down.
        QCOMPARE(warnings.size(), 2);
        QCOMPARE(warnings.first(), QStringLiteral("qpatch: warning: file %1 cannot open.").arg(dir.path()));
    }

    void patchTextFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("expected");
        // The key spans a line break and matches once, at offset 6. Replacing line by line would
        // miss it.
        QTest::newRow("several on a line and across lines") << QByteArray("ab ab\na\nb")
            << QByteArray("a\nb") << QByteArray("X") << QByteArray("ab ab\nX");
        // Both input bytes are replaced once, giving four. Scanning the output again would find
        // new matches without end.
        QTest::newRow("output not scanned again") << QByteArray("aa") << QByteArray("a")
            << QByteArray("aa") << QByteArray("aaaa");
        QTest::newRow("empty table") << QByteArray("same") << QByteArray() << QByteArray()
            << QByteArray("same");
    }

    void patchTextFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, expected);

        QTemporaryDir dir;
        const QString path = KarvoTest::writeFixture(dir.filePath("text"), content);
        // An execute bit and group read access differ from what a new file usually gets, so losing
        // the old permissions while rewriting would show.
        const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(path, mode));
        // Read back instead of comparing with mode, because Qt also reports flags for the current
        // user.
        const QFile::Permissions before = QFile::permissions(path);
        QHash<QByteArray, QByteArray> table;
        // An empty key stands for an empty table and is not inserted.
        if (!key.isEmpty())
            table.insert(key, value);
        QVERIFY(QtPatch::patchTextFile(path, table));
        QCOMPARE(KarvoTest::readFile(path), expected);
        QCOMPARE(QFile::permissions(path), before);
    }

    void patchTextFileUnreadable()
    {
        QTemporaryDir dir;
        KarvoTest::LogCapture log;
        QVERIFY(!QtPatch::patchTextFile(dir.filePath("missing"), { { "a", "b" } }));
        QVERIFY(log.texts(QtWarningMsg, scInstallLog).first().startsWith("Cannot open file"));
    }

    void readQmakeOutput()
    {
        // A line is split at its first colon, so D keeps "x:y". B is dropped for its unknown
        // marker and Q for having no colon, while an empty value (E) and an empty key are kept.
        const QHash<QString, QByteArray> values = QtPatch::readQmakeOutput(
            "A:1\nB:**Unknown**\nQ\nD:x:y\nE:\n:F\n");
        const QHash<QString, QByteArray> expected = { { "A", "1" }, { "D", "x:y" }, { "E", "" },
            { "", "F" } };
        QCOMPARE(values, expected);
    }

    void qmakeValues_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("warning");

        QTest::newRow("values") << QByteArray("#!/bin/sh\necho \"QT_VERSION:6.4\"\n") << true
            << "QT_VERSION:6.4\n" << QString();
        // The %1 stands for the script's path, known only once the StandIn exists. This failure is
        // reported through the buffer, not the log.
        QTest::newRow("not executable") << QByteArray("#!/bin/sh\n") << false
            << "%1 is not executable" << QString();
        // A clean exit without output leaves the buffer empty and is reported by a warning
        // instead.
        QTest::newRow("silent") << QByteArray("#!/bin/sh\nexit 0\n") << true << QString()
            << "Cannot get any query output from qmake.";
        QTest::newRow("exit code 3")
            << QByteArray("#!/bin/sh\necho out\necho err >&2\nexit 3\n") << true
            << "%1 -query returned with exit code: \"3\".\nStandard output: \"out\n\".\n"
               "Error output: \"err\n\"." << QString();
    }

    void qmakeValues()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, executable);
        QFETCH(QString, output);
        QFETCH(QString, warning);

        const StandIn qmake(QStringLiteral("qmake"), script, executable
            ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            : QFile::ReadOwner | QFile::WriteOwner);
        KarvoTest::LogCapture log;
        QByteArray buffer;
        const QHash<QString, QByteArray> values = QtPatch::qmakeValues(qmake.path, &buffer);
        // Rows without %1 come out of arg() unchanged.
        QCOMPARE(QString::fromUtf8(buffer), output.arg(qmake.path));
        // Without ":6.4" in the output the key is expected to be absent, and value() then gives an
        // empty array.
        QCOMPARE(values.value("QT_VERSION"), output.contains(":6.4") ? QByteArray("6.4") : QByteArray());
        QCOMPARE(log.texts(QtWarningMsg, scInstallLog),
            warning.isEmpty() ? QStringList() : QStringList{ warning });
    }

    void qmakeMissing()
    {
        QByteArray buffer;
        QVERIFY(QtPatch::qmakeValues("/nonexistent/qmake", &buffer).isEmpty());
        QCOMPARE(buffer, QByteArray("/nonexistent/qmake is not existing"));
    }
};

KARVO_TEST(tst_QtPatch)
#include "tst_qtpatch.moc"
