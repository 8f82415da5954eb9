/*
 * Runs a metadata job on a repository packed as one archive and checks its error, its messages and
 * what becomes of the repository in the settings. Each row builds the archive in memory, spoils
 * one thing at most, writes it to a temporary folder and fetches it through the job fixture. The
 * archive holds a second archive with a component script, so the good row proves that both layers
 * were unpacked. That row then fetches again with the same settings to show that the unpacking is
 * not repeated.
 */
#include "archivefixture.h"
#include "fixturefiles.h"
#include "metaarchivefixture.h"
#include "metadatajobfixture.h"
#include "testregistry.h"

#include <metadata/joberror.h>
#include <metadata/metadata.h>

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Karvo::Repository;
using KarvoTest::MetadataJobFixture;
using MetadataFixture::sha1Hex;

class tst_CompressedRepositories : public QObject
{
    Q_OBJECT

private slots:
    // The content column selects what fetch() spoils. A text ending in '*' is compared as a
    // prefix, because the rest of the message varies with paths; other texts must match in full.
    void fetch_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");

        QTest::newRow("good") << "good" << 0 << "";
        QTest::newRow("no Updates.xml") << "empty" << int(Karvo::JobError::DownloadFailed)
                                        << "Network error while downloading 'file://*";
        QTest::newRow("corrupt") << "corrupt" << int(Karvo::JobError::UnpackFailed)
                                 << "Error while extracting archive \"*";
        QTest::newRow("no temporary directory") << "notemp" << int(Karvo::JobError::DownloadFailed)
                                                << "Cannot create unique temporary directory.";
        QTest::newRow("none compressed") << "none" << 0 << "";
    }

    void fetch()
    {
        QFETCH(QString, content);
        QFETCH(int, error);
        QFETCH(QString, text);

        const QByteArray meta = KarvoTest::archiveOf(QStringLiteral("meta.7z"),
            { { QStringLiteral("A/script.qs"), "function Component() {}" } });
        QMap<QString, QByteArray> files { { QStringLiteral("A/1.0meta.7z"), meta } };
        // Leaving out Updates.xml still gives an archive that unpacks without error, so this row
        // fails only when the index is looked for.
        if (content != QLatin1String("empty")) {
            files.insert(QStringLiteral("Updates.xml"),
                         "<Updates>" + KarvoTest::packageEntry("A", sha1Hex(meta)) + "</Updates>");
        }
        QByteArray archive = KarvoTest::archiveOf(QStringLiteral("repo.7z"), files);
        QVERIFY(!archive.isEmpty());
        // Overwrites 40 bytes from offset 40 and keeps the length. The 32-byte signature header of
        // the 7z format stays intact, so the file still looks like an archive and fails during
        // extraction.
        if (content == QLatin1String("corrupt"))
            archive.replace(40, 40, QByteArray(40, 'x'));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("repo.7z"));
        QVERIFY(KarvoTest::writeFile(path, archive));

        MetadataJobFixture fixture;
        // The last argument marks the repository as compressed. In the "none" row it is false, so
        // the job has nothing to unpack and must end without error or message.
        const Repository compressed(QUrl::fromLocalFile(path), false, content != QLatin1String("none"));
        fixture.settings().setTemporaryRepositories({ compressed }, true);
        const QByteArray oldTemp = qgetenv("TMPDIR");
        // A guard, because a failing check returns from the slot early, and later tests in the
        // process would inherit the changed TMPDIR.
        const auto restoreTemp = qScopeGuard([&oldTemp] { qputenv("TMPDIR", oldTemp); });
        if (content == QLatin1String("notemp")) {
            // A file where the temporary directory should be.
            qputenv("TMPDIR", QFile::encodeName(path));
        }
        QSignalSpy messages(&fixture.job(), &Job::infoMessage);
        fixture.run(Karvo::DownloadType::FetchCompressed);

        QCOMPARE(fixture.job().error(), error);
        if (text.endsWith(QLatin1Char('*')))
            QVERIFY2(fixture.job().errorString().startsWith(text.chopped(1)),
                     qPrintable(fixture.job().errorString()));
        else
            QCOMPARE(fixture.job().errorString(), text);
        // Messages appear once unpacking is under way. A missing temporary directory stops the job
        // before that point, so that row expects none, like the row without a compressed
        // repository.
        QCOMPARE(messages.isEmpty(), content == QLatin1String("none") || content == QLatin1String("notemp"));

        const QSet<Repository> temporaries = fixture.settings().temporaryRepositories();
        // In these rows the repository stays in the settings but is disabled, whether or not
        // unpacking worked. An archive without an index is removed from them altogether.
        if (content == QLatin1String("good") || content == QLatin1String("notemp")
                || content == QLatin1String("corrupt")) {
            QCOMPARE(temporaries.count(), 1);
            QVERIFY(!temporaries.begin()->isEnabled());
            QVERIFY(fixture.settings().hasReplacementRepos());
        } else if (content == QLatin1String("empty")) {
            QVERIFY(temporaries.isEmpty());
            QVERIFY(!fixture.settings().hasReplacementRepos());
        }
        if (content != QLatin1String("good"))
            return;

        const QList<Karvo::Metadata *> items = fixture.job().metadata();
        QCOMPARE(items.count(), 1);
        // The metadata must refer to the unpacked folder, a plain local address, and no longer to
        // repo.7z, yet the repository still counts as compressed.
        const QUrl url = items.first()->repository().url();
        QCOMPARE(url.scheme(), QStringLiteral("file"));
        QVERIFY(!url.hasQuery());
        QVERIFY(QFileInfo(url.toLocalFile()).fileName().startsWith(QLatin1String("compressedRepo-")));
        QVERIFY(items.first()->repository().isCompressed());
        QCOMPARE(KarvoTest::readFile(items.first()->path() + QStringLiteral("/A/script.qs")),
                 QByteArray("function Component() {}"));

        // Unpacked once: the next fetch finds the repository disabled.
        messages.clear();
        fixture.run(Karvo::DownloadType::FetchCompressed);
        QCOMPARE(fixture.job().error(), 0);
        QVERIFY(messages.isEmpty());
    }
};

KARVO_TEST(tst_CompressedRepositories)
#include "tst_compressedrepositories.moc"
