/*
 * Packs fixture files into binary resources and reads them back through Qt's resource system, so
 * that the packed content is checked and not merely the existence of an output file. Each test
 * writes its input into a temporary directory, calls one KarvoTools function, and inspects the
 * result, the directories and, for a successful call, the registered resource. Registration is
 * global to the process, so each registered file is unregistered by a scope guard before its
 * temporary directory goes away. The failure cases also check that no stray files stay behind.
 */
#include "rccfixtures.h"
#include "testregistry.h"

#include <common/errors.h>
#include <tools/resourcefiles.h>

#include <QDirIterator>
#include <QRegularExpression>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// Every file below a registered resource root, relative to it.
QStringList registeredFiles(const QString &root)
{
    QStringList files;
    QDirIterator it(QLatin1Char(':') + root, QDir::Files, QDirIterator::Subdirectories);
    // The iterator returns paths such as ":/metadata/Updates.xml". Cutting root.size() + 2
    // characters drops the colon, the root and the slash after it: 11 characters for "/metadata",
    // leaving "Updates.xml".
    while (it.hasNext())
        files.append(it.next().mid(root.size() + 2));
    // Directory iteration has no guaranteed order, so callers compare against a list sorted the
    // same way.
    files.sort();
    return files;
}

QByteArray resourceContent(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty array as an empty file. The callers expect
    // non-empty content, so a missing resource still fails their comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TstResourceFiles : public QObject
{
    Q_OBJECT

private slots:
    void createDefaultResourceFile()
    {
        QTemporaryDir meta;
        QTemporaryDir build;
        // Each file holds its own name as content, so a mix-up between files shows. The names
        // cover nested directories and an ampersand, which has to be escaped in the XML of a
        // project file.
        const QStringList names = { "installer-config/config.xml", "Updates.xml", "a&b.txt",
            "com.example/1.0meta/package.xml" };
        for (const QString &name : names)
            QVERIFY(writeFixture(meta.filePath(name), name.toUtf8()));
        const QString output = build.filePath(QStringLiteral("meta.rcc"));
        // The working directory belongs to the whole process, so the call must leave it as it was.
        const QString currentPath = QDir::currentPath();

        const QSharedPointer<Karvo::Resource> resource =
            KarvoTools::createDefaultResourceFile(meta.path(), output);
        QCOMPARE(QDir::currentPath(), currentPath);
        QVERIFY(resource);
        QCOMPARE(resource->name(), output.toUtf8());
        QCOMPARE(resource->size(), QFileInfo(output).size());
        // Lists the top level only, without the two subdirectories. A generated project file left
        // in the source directory would appear as a third entry.
        QCOMPARE(QDir(meta.path()).entryList(QDir::Files), QStringList({ "a&b.txt", "Updates.xml" }));

        QVERIFY(QResource::registerResource(output, QStringLiteral("/metadata")));
        // A failing QCOMPARE returns from the test at once, so the guard does the unregistering.
        // It is declared after the temporary directories and therefore runs before they are
        // deleted.
        auto unregister = qScopeGuard(
            [&] { QResource::unregisterResource(output, QStringLiteral("/metadata")); });
        QStringList files = registeredFiles(QStringLiteral("/metadata"));
        // The generated project file is packed along with the rest. Its name has six variable
        // characters, so it is matched by pattern, counted once and removed before the exact
        // comparison.
        const QRegularExpression projectName(QStringLiteral("^rccproject.{6}\\.qrc$"));
        const auto isProject = [&](const QString &file) { return projectName.match(file).hasMatch(); };
        QCOMPARE(std::count_if(files.cbegin(), files.cend(), isProject), 1);
        files.removeIf(isProject);
        QStringList expected = names;
        expected.sort();
        QCOMPARE(files, expected);
        for (const QString &name : names)
            QCOMPARE(resourceContent(QStringLiteral(":/metadata/") + name), name.toUtf8());
    }

    void createDefaultResourceFileErrors_data()
    {
        QTest::addColumn<bool>("directoryExists");
        QTest::addColumn<QString>("message");

        // The source directory is not created in this row, so the project file has no place to go.
        QTest::newRow("missing directory") << false
            << "Cannot create temporary file for generated rcc project file";
        QTest::newRow("output cannot be written") << true << "Cannot compile rcc project file.";
    }

    void createDefaultResourceFileErrors()
    {
        QFETCH(bool, directoryExists);
        QFETCH(QString, message);

        QTemporaryDir work;
        const QString meta = work.filePath(QStringLiteral("meta"));
        if (directoryExists)
            QVERIFY(writeFixture(meta + QLatin1String("/a.txt"), "a"));
        // The parent directory "missing" is never created, so the output cannot be opened in
        // either row.
        const QString output = work.filePath(QStringLiteral("missing/meta.rcc"));
        const QString currentPath = QDir::currentPath();

        try {
            KarvoTools::createDefaultResourceFile(meta, output);
            QFAIL("No error thrown");
        } catch (const Karvo::Error &error) {
            QCOMPARE(error.message(), message);
        }
        QCOMPARE(QDir::currentPath(), currentPath);
        if (directoryExists)
            QCOMPARE(QDir(meta).entryList(QDir::Files), QStringList("a.txt"));
        QVERIFY(!QFileInfo::exists(output));
    }

    void createBinaryResourceFiles()
    {
        QTemporaryDir sources;
        QTemporaryDir output;
        QVERIFY(writeFixture(sources.filePath(QStringLiteral("icon.png")), "icon"));
        QVERIFY(writeFixture(sources.filePath(QStringLiteral("valid.qrc")),
            "<RCC><qresource prefix=\"/extra\"><file>icon.png</file></qresource></RCC>"));
        QVERIFY(writeFixture(sources.filePath(QStringLiteral("broken.qrc")),
            "<RCC><qresource><file>missing.png</file></qresource></RCC>"));

        // The two bad inputs come first, so the one result shows that a failure does not stop the
        // later files from being compiled. broken.qrc is readable but names an icon that does not
        // exist.
        const QList<QSharedPointer<Karvo::Resource>> resources =
            KarvoTools::createBinaryResourceFiles(
                { sources.filePath(QStringLiteral("missing.qrc")),
                    sources.filePath(QStringLiteral("broken.qrc")),
                    sources.filePath(QStringLiteral("valid.qrc")) },
                output.path());
        QCOMPARE(resources.size(), 1);

        const QString compiled = QString::fromUtf8(resources.first()->name());
        QCOMPARE(QFileInfo(compiled).absolutePath(), QFileInfo(output.path()).absoluteFilePath());
        // The function picks the output name itself, so the name is taken from the resource. One
        // entry in the directory means the failed inputs left no partial output.
        QCOMPARE(QDir(output.path()).entryList(QDir::Files), QStringList(QFileInfo(compiled).fileName()));
        QVERIFY(QResource::registerResource(compiled, QStringLiteral("/binary")));
        auto unregister = qScopeGuard(
            [&] { QResource::unregisterResource(compiled, QStringLiteral("/binary")); });
        // The path joins the registration root "/binary", the prefix "/extra" from the project and
        // the file name.
        QCOMPARE(resourceContent(QStringLiteral(":/binary/extra/icon.png")), QByteArray("icon"));
    }
};

KARVO_TEST(TstResourceFiles)
#include "tst_resourcefiles.moc"
