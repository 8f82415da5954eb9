/*
 * Checks how packages are collected from plain package folders and from repositories with an
 * Updates.xml, along with several helpers for copying, paths, version mapping and option help. The
 * collection tests write a small tree into a temporary folder of their own, run the KarvoTools
 * function on it, and compare the returned records, the filter list, the log texts or the thrown
 * Karvo::Error. Table-driven tests keep their cases in a slot ending in _data, whose columns the
 * slot of the same name fetches once per row. Two of them then run the driver on the same folders
 * with an ignore switch, so one row describes both the strict and the lenient outcome.
 */
#include "consoleredirect.h"
#include "depotmillfixtures.h"
#include "logcapture.h"
#include "testregistry.h"

#include <common/errors.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace DepotmillTest;
using KarvoTest::writeFile;

// Qt Test runs the private slots as tests and pairs each with a slot of the same name plus _data,
// so the two must be renamed together. Q_OBJECT in a .cpp file requires the .moc include after the
// class.
class TstPackageCollection : public QObject
{
    Q_OBJECT

private slots:
    // A row states either a package in expected or an error text, not both. The same expected list
    // is also compared with the driver's output under --ignore-invalid-packages, which is why the
    // error rows leave it empty.
    void packageDirectories_data()
    {
        // Values are streamed into a row in the order of these columns and must have exactly these
        // types. Null and empty differ here: a null body means the file is not written at all,
        // while an empty one would still produce a package.xml.
        QTest::addColumn<QByteArray>("body"); // null: no package.xml
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("error"); // %1: package.xml's absolute path
        QTest::addColumn<QString>("warning");

        // Filled in two steps. The loop below passes the text "%1" for %1 and the version for %2
        // in a single arg() call, which does not expand inserted text again. For "1/2" the row
        // thus holds `"%1" is invalid! <Version>1/2</Version>`, and the test body later puts the
        // file path into the remaining marker.
        const QString versionError = QStringLiteral("Component version for \"%1\" is invalid! "
            "<Version>%2</Version>");
        // The folder name decides: the file says B, yet the record is "A 1.0", and the mismatch
        // gives a warning rather than an error.
        QTest::newRow("other Name") << QByteArray("<Name>B</Name>" + plainPackage())
            << QStringList{ "A 1.0" } << QString()
            << QStringLiteral("The <Name> tag in the file \"%1\" is ignored - the installer uses the "
                              "path element right before the 'meta' (\"A\")");
        // An empty date is tolerated with a warning, unlike the next row, where a date that is
        // present but impossible (month 13) aborts the collection.
        QTest::newRow("empty release date")
            << QByteArray("<Version>1.0</Version><ReleaseDate></ReleaseDate>")
            << QStringList{ "A 1.0" } << QString()
            << QStringLiteral("Release date for \"%1\" is empty! Using the current date instead.");
        QTest::newRow("invalid release date")
            << QByteArray("<Version>1.0</Version><ReleaseDate>2024-13-01</ReleaseDate>")
            << QStringList() << QStringLiteral("Release date for \"%1\" is invalid! "
                "<ReleaseDate>2024-13-01</ReleaseDate>. Supported format: YYYY-MM-DD") << QString();
        QTest::newRow("1.0") << plainPackage("1.0") << QStringList{ "A 1.0" } << QString() << QString();
        QTest::newRow("1.0-beta") << plainPackage("1.0-beta") << QStringList{ "A 1.0-beta" }
            << QString() << QString();
        // The first value is the raw XML text, the second what the parser makes of it and the
        // error message shows, so "&lt;1" is reported as "<1". The rows with a leading or trailing
        // blank show that versions are not trimmed before they are checked.
        const QList<QPair<QByteArray, QString>> invalidVersions = {
            { " 1.0", " 1.0" }, { "1.0 ", "1.0 " }, { "=1", "=1" }, { "&lt;1", "<1" },
            { "&gt;1", ">1" }, { "", "" }, { "1/2", "1/2" } };
        for (const auto &version : invalidVersions) {
            // addRow() takes a printf-style format, so each version gets its own row name,
            // including the empty one.
            QTest::addRow("version \"%s\"", qPrintable(version.second)) << plainPackage(version.first)
                << QStringList() << versionError.arg(QStringLiteral("%1"), version.second) << QString();
        }
        QTest::newRow("no package.xml") << QByteArray() << QStringList()
            << QStringLiteral("Component \"A\" does not contain a package description "
                              "(meta/package.xml is missing).") << QString();
        // The text stops before the column number, so it pins the line but not the column. This
        // works because the test compares error messages by prefix.
        QTest::newRow("broken XML") << QByteArray("<Version>1.0</Vers>") << QStringList()
            << QStringLiteral("Component package description in \"%1\" is invalid. Error at line: 3, "
                              "column: ") << QString();
    }

    // Calls createListOfPackages() directly for the strict behaviour, then runs the driver on the
    // same folder for the lenient one. A failing check returns from the slot, so the driver part
    // is reached only after the direct call behaved as the row says.
    void packageDirectories()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        QFETCH(QString, error);
        QFETCH(QString, warning);

        const QTemporaryDir dir;
        // Creates folder A with just a data folder in it, so the package folder is found but has
        // no meta/package.xml.
        if (body.isNull())
            QDir().mkpath(dir.path() + QLatin1String("/A/data"));
        else
            writePackage(dir.path(), QStringLiteral("A"), body);
        const QString xmlPath = absolutePackageXml(dir.path(), QStringLiteral("A"));

        QStringList filter;
        // Must exist before the call whose messages are checked, and stay alive until the warning
        // is looked up after the try block.
        const KarvoTest::LogCapture log;
        try {
            const KarvoTools::PackageInfoVector packages = KarvoTools::createListOfPackages(
                { dir.path() }, &filter, KarvoTools::Exclude, {});
            // Reached only if nothing was thrown, so a row that expects an error fails here
            // instead of passing unnoticed. The rows that get past it expect one package, which
            // makes first() below valid.
            QVERIFY2(error.isEmpty(), "no error thrown");
            QCOMPARE(records(packages), expected);
            QCOMPARE(packages.first().directory, dir.path() + QLatin1String("/A"));
        } catch (const Karvo::Error &e) {
            // The reverse case: an error in a row that expects none fails and prints the message.
            QVERIFY2(!error.isEmpty(), qPrintable(e.message()));
            QVERIFY2(e.message().startsWith(error.arg(xmlPath)), qPrintable(e.message()));
        }
        // Looks for a message equal to the complete text, not for a part of it. A row without a
        // warning text does not check that the log is free of warnings.
        if (!warning.isEmpty())
            QVERIFY(log.texts(QtWarningMsg).contains(warning.arg(xmlPath)));

        // With the switch every invalid package is left out silently.
        const ProgramRun run = runDriver({ QStringLiteral("packages"), dir.path(),
            QStringLiteral("--ignore-invalid-packages") });
        // The exit code must be 0 for the error rows as well. Skipping empty parts turns empty
        // output into an empty list and drops the piece after a final line break, so both cases
        // compare directly with expected.
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    }

    // The filter is both input and output of createListOfPackages(): names that matched a package
    // are taken out, and filterAfter lists what must remain.
    void filters_data()
    {
        QTest::addColumn<int>("filterType");
        QTest::addColumn<QStringList>("filter");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("filterAfter");
        QTest::addColumn<bool>("notFoundWarning");

        // "a" is found and removed from the filter, "x" matches no folder, stays behind and
        // triggers the warning.
        QTest::newRow("include") << int(KarvoTools::Include) << QStringList{ "a", "x" }
            << QStringList{ "a 1.0" } << QStringList{ "x" } << true;
        // Excluded names count as found too: "b" disappears from the filter although its package
        // is left out of the result.
        QTest::newRow("exclude") << int(KarvoTools::Exclude) << QStringList{ "b" }
            << QStringList{ "a 1.0" } << QStringList() << false;
        // This special name matches nothing and stays in the filter like "x" above, but must not
        // cause the not-found warning. The result is empty, so this is also the row in which the
        // "No available packages" message has to appear.
        QTest::newRow("online only") << int(KarvoTools::Include)
            << QStringList{ "X_fake_filter_component_for_online_only_installer_X" } << QStringList()
            << QStringList{ "X_fake_filter_component_for_online_only_installer_X" } << false;
    }

    void filters()
    {
        QFETCH(int, filterType);
        QFETCH(QStringList, filter);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, filterAfter);
        QFETCH(bool, notFoundWarning);

        const QTemporaryDir dir;
        writePackage(dir.path(), QStringLiteral("a"), plainPackage());
        writePackage(dir.path(), QStringLiteral("b"), plainPackage());

        const KarvoTest::LogCapture log;
        // The int from the table is cast back to the enum here. The call changes the local copy of
        // filter, which is compared afterwards.
        const KarvoTools::PackageInfoVector packages = KarvoTools::createListOfPackages({ dir.path() },
            &filter, KarvoTools::FilterType(filterType), {});
        QCOMPARE(records(packages), expected);
        QCOMPARE(filter, filterAfter);

        const QStringList warnings = log.texts(QtWarningMsg);
        // Compares the beginning of the message up to the printed list. QList("x") is how Qt 6
        // writes a string list to the debug stream, so the check depends on that format.
        const bool warned = std::any_of(warnings.cbegin(), warnings.cend(), [](const QString &text) {
            return text.startsWith(QLatin1String("The following explicitly given packages could not be "
                                                 "found\n in package directory: QList(\"x\")"));
        });
        QCOMPARE(warned, notFoundWarning);
        // Compares two booleans, so the message must be logged when the result is empty and must
        // be absent when it is not.
        QCOMPARE(log.texts(QtDebugMsg).contains(
            QStringLiteral("No available packages found at the specified location.")),
            packages.isEmpty());
    }

    // The last argument names packages to be marked with writeContentSha1. Each name in it must
    // belong to a package that was found, otherwise the call throws.
    void contentSha1List()
    {
        const QTemporaryDir dir;
        writePackage(dir.path(), QStringLiteral("a"), plainPackage());
        writePackage(dir.path(), QStringLiteral("b"), plainPackage());
        QStringList filter;

        const KarvoTools::PackageInfoVector packages = KarvoTools::createListOfPackages({ dir.path() },
            &filter, KarvoTools::Exclude, { QStringLiteral("b") });
        QCOMPARE(packages.size(), 2);
        QVERIFY(!packages.at(0).writeContentSha1);
        QVERIFY(packages.at(1).writeContentSha1);

        // Created after the successful call, so the count at the end covers only the two failing
        // ones.
        const KarvoTest::LogCapture log;
        // One unknown name is enough to throw: "a" exists, "z" does not.
        QVERIFY_THROWS_EXCEPTION(Karvo::Error, KarvoTools::createListOfPackages({ dir.path() },
            &filter, KarvoTools::Exclude, { QStringLiteral("a"), QStringLiteral("z") }));
        try {
            KarvoTools::createListOfPackages({ dir.path() }, &filter, KarvoTools::Exclude,
                { QStringLiteral("z"), QStringLiteral("y") });
            QFAIL("no error thrown");
        } catch (const Karvo::Error &e) {
            // The missing names appear in the order they were passed, not sorted.
            QCOMPARE(e.message(), QStringLiteral("The following packages could not be found in "
                                                 "package directory:  z, y"));
        }
        // Both folders were read before the error.
        QCOMPARE(log.texts(QtDebugMsg).filter(QStringLiteral("- it provides the package")).size(), 4);
    }

    // Blanks after a comma are removed and empty parts dropped, so "a,,b" yields two names.
    void dependencies_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("blanks after commas") << QByteArray("a, b,c") << QStringList{ "a", "b", "c" };
        QTest::newRow("empty part") << QByteArray("a,,b") << QStringList{ "a", "b" };
    }

    void dependencies()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);

        const QTemporaryDir dir;
        writePackage(dir.path(), QStringLiteral("p"), plainPackage() + "<Dependencies>" + text
            + "</Dependencies>");
        QStringList filter;
        const KarvoTools::PackageInfoVector packages = KarvoTools::createListOfPackages({ dir.path() },
            &filter, KarvoTools::Exclude, {});
        QCOMPARE(packages.size(), 1);
        QCOMPARE(packages.first().dependencies, expected);
    }

    // Here error and errorWithSwitch are separate because --ignore-invalid-repositories does not
    // cover all errors. A missing Updates.xml is skipped with the switch, whereas wrong content, a
    // missing metadata archive or an invalid path component still ends the driver with exit code
    // 1.
    void repositories_data()
    {
        QTest::addColumn<QStringList>("catalogues"); // one per repository; null: none
        QTest::addColumn<QStringList>("files"); // relative to the first repository
        QTest::addColumn<QStringList>("expected"); // "name version repository metaArchive"
        QTest::addColumn<QString>("error"); // %1, %2: the repositories' paths
        QTest::addColumn<bool>("errorWithSwitch");

        // The third argument is inserted as raw XML, so a row can add any elements after Name and
        // Version.
        const auto entry = [](const char *name, const char *version, const char *more = "") {
            return QString::fromLatin1("<PackageUpdate><Name>%1</Name><Version>%2</Version>%3"
                "</PackageUpdate>").arg(QLatin1String(name), QLatin1String(version), QLatin1String(more));
        };
        const auto catalogue = [](const QString &entries) {
            return QLatin1String("<Updates><ApplicationName>x</ApplicationName>") + entries
                + QLatin1String("</Updates>");
        };

        // The higher version wins and takes a new place: p 1.0 from r0 is dropped and p 2.0 from
        // r1 follows q. The strings end in a blank because the empty metaArchive is still joined
        // as the fourth field.
        QTest::newRow("newer version later") << QStringList{
                catalogue(entry("p", "1.0") + entry("q", "1.0")), catalogue(entry("p", "2.0")) }
            << QStringList() << QStringList{ "q 1.0 r0 ", "p 2.0 r1 " } << QString() << false;
        QTest::newRow("older version later") << QStringList{
                catalogue(entry("p", "2.0")), catalogue(entry("p", "1.0")) }
            << QStringList() << QStringList{ "p 2.0 r0 " } << QString() << false;
        // With equal versions the package from the earlier repository is kept.
        QTest::newRow("equal versions") << QStringList{
                catalogue(entry("p", "1.0")), catalogue(entry("p", "1.0")) }
            << QStringList() << QStringList{ "p 1.0 r0 " } << QString() << false;
        QTest::newRow("root Update") << QStringList{ QStringLiteral("<Update/>") } << QStringList()
            << QStringList() << QStringLiteral("Invalid content in \"%1/Updates.xml\".") << true;
        QTest::newRow("no catalogue") << QStringList{ QString() } << QStringList() << QStringList()
            << QStringLiteral("Repository \"r0\" does not contain a update description (Updates.xml "
                              "is missing).") << false;
        // The Script element is what makes a metadata archive necessary. The content archive
        // exists under its stored name, version plus archive name ("1.0c.7z"), so only the
        // metadata archive is absent. The next row drops Script and succeeds with the same files.
        QTest::newRow("missing meta archive") << QStringList{ catalogue(entry("p", "1.0",
                "<SHA1>1</SHA1><Script>s.qs</Script><DownloadableArchives>c.7z</DownloadableArchives>")) }
            << QStringList{ "p/1.0c.7z", "p/1.0c.7z.sha1" } << QStringList()
            << QStringLiteral("Could not find metadata archive for component p 1.0 in repository %1.")
            << true;
        QTest::newRow("no meta elements") << QStringList{ catalogue(entry("p", "1.0",
                "<SHA1>1</SHA1><DownloadableArchives>c.7z</DownloadableArchives>")) }
            << QStringList{ "p/1.0c.7z", "p/1.0c.7z.sha1" } << QStringList{ "p 1.0 r0 " } << QString()
            << false;
        // Two locations are accepted for the metadata archive: p/1.0meta.7z inside the package
        // folder, and in the next row p-1.0-meta.7z directly in the repository.
        QTest::newRow("meta archive in package folder") << QStringList{ catalogue(entry("p", "1.0",
                "<SHA1>1</SHA1><Script>s.qs</Script>")) }
            << QStringList{ "p/1.0meta.7z" } << QStringList{ "p 1.0 r0 r0/p/1.0meta.7z" } << QString()
            << false;
        QTest::newRow("named meta archive") << QStringList{ catalogue(entry("p", "1.0",
                "<SHA1>1</SHA1><Script>s.qs</Script>")) }
            << QStringList{ "p-1.0-meta.7z" } << QStringList{ "p 1.0 r0 r0/p-1.0-meta.7z" } << QString()
            << false;
        // Name, Version and archive names become parts of file paths, so a separator, ".." or an
        // empty name is rejected. The archive rows show that the check applies to the single names
        // after splitting at commas: "c.7z" passes, "a/b.7z" does not.
        QTest::newRow("Name ../x") << QStringList{ catalogue(entry("../x", "1.0")) } << QStringList()
            << QStringList() << QStringLiteral("Invalid path component \"../x\".") << true;
        QTest::newRow("empty Name") << QStringList{ catalogue(entry("", "1.0")) } << QStringList()
            << QStringList() << QStringLiteral("Invalid path component \"\".") << true;
        QTest::newRow("Version 1/..") << QStringList{ catalogue(entry("p", "1/..",
                "<SHA1>1</SHA1><Script>s.qs</Script>")) } << QStringList()
            << QStringList() << QStringLiteral("Invalid path component \"1/..\".") << true;
        QTest::newRow("archive a/b.7z") << QStringList{ catalogue(entry("p", "1.0",
                "<DownloadableArchives>c.7z, a/b.7z</DownloadableArchives>")) } << QStringList()
            << QStringList() << QStringLiteral("Invalid path component \"a/b.7z\".") << true;
        QTest::newRow("archive ..") << QStringList{ catalogue(entry("p", "1.0",
                "<DownloadableArchives>..</DownloadableArchives>")) } << QStringList()
            << QStringList() << QStringLiteral("Invalid path component \"..\".") << true;
    }

    // Builds one folder per catalogue, named r0, r1 and so on, which the expected strings refer
    // to. At least one catalogue is needed, since the extra files and the error text use the first
    // repository.
    void repositories()
    {
        QFETCH(QStringList, catalogues);
        QFETCH(QStringList, files);
        QFETCH(QStringList, expected);
        QFETCH(QString, error);
        QFETCH(bool, errorWithSwitch);

        const QTemporaryDir dir;
        QStringList repositories;
        for (int i = 0; i < catalogues.size(); ++i) {
            const QString repository = dir.path() + QLatin1String("/r") + QString::number(i);
            QDir().mkpath(repository);
            if (!catalogues.at(i).isNull())
                writeFile(repository + QLatin1String("/Updates.xml"), catalogues.at(i).toUtf8());
            repositories.append(repository);
        }
        for (const QString &file : files)
            writeFile(repositories.first() + QLatin1Char('/') + file);
        // Only the first repository's path is inserted, so a %2 in a row's error text would remain
        // unreplaced.
        const QString expectedError = error.arg(repositories.first());

        QStringList filter;
        try {
            const KarvoTools::PackageInfoVector packages =
                KarvoTools::createListOfRepositoryPackages(repositories, &filter, KarvoTools::Exclude);
            QVERIFY2(error.isEmpty(), "no error thrown");
            QStringList actual;
            // Paths are made relative to the temporary folder, whose name changes with each run.
            // The first section of "r0/p" then gives the repository the package came from.
            const QDir root(dir.path());
            for (const KarvoTools::PackageInfo &package : packages) {
                actual.append(QStringList{ package.name, package.version,
                    root.relativeFilePath(package.directory).section(QLatin1Char('/'), 0, 0),
                    package.metaArchive.isEmpty() ? QString()
                                                  : root.relativeFilePath(package.metaArchive) }
                    .join(QLatin1Char(' ')));
            }
            QCOMPARE(actual, expected);
        } catch (const Karvo::Error &e) {
            QCOMPARE(e.message(), expectedError);
        }

        const ProgramRun run = runDriver(QStringList{ QStringLiteral("repositories") } + repositories
            + QStringList{ QStringLiteral("--ignore-invalid-repositories") });
        // Rows that succeed without the switch must also exit with 0 here. The error is searched
        // for within the output, as the driver may print more around it.
        QCOMPARE(run.exitCode, errorWithSwitch ? 1 : 0);
        if (errorWithSwitch)
            QVERIFY2(run.err.contains(expectedError), qPrintable(run.err));
    }

    // Repeated elements are treated differently: the last Dependencies replaces the earlier one,
    // giving y and z without x, while the DownloadableArchives add up. None of the archives exists
    // on disk, so reading the record does not depend on them.
    void repositoryRecord()
    {
        const QTemporaryDir dir;
        const QByteArray entry = "<PackageUpdate><Name>p</Name><Version>1.0</Version>"
            "<Dependencies>x</Dependencies><DownloadableArchives>a.7z</DownloadableArchives>"
            "<Dependencies>y, z</Dependencies><DownloadableArchives>b.zip</DownloadableArchives>"
            "</PackageUpdate>";
        writeFile(dir.path() + QLatin1String("/Updates.xml"),
            "<?xml version=\"1.0\"?>\n<Updates>\n  " + entry + "\n</Updates>\n");
        QStringList filter{ QStringLiteral("p") };

        const KarvoTools::PackageInfoVector packages = KarvoTools::createListOfRepositoryPackages(
            { dir.path() }, &filter, KarvoTools::Include);
        // Unlike createListOfPackages(), the repository variant leaves a matched name in the
        // filter.
        QCOMPARE(filter, QStringList{ "p" });
        QCOMPARE(packages.size(), 1);
        // A non-const copy, because remove() below changes the catalogue entry in place.
        KarvoTools::PackageInfo package = packages.first();
        QCOMPARE(package.directory, dir.path() + QLatin1String("/p"));
        QCOMPARE(package.dependencies, (QStringList{ "y", "z" }));
        const QString folder = package.directory + QLatin1Char('/');
        // Each archive is followed by its .sha1 file, and the version is put in front of the name:
        // 1.0 and a.7z give 1.0a.7z.
        QCOMPARE(package.archiveFiles, (QStringList{ folder + "1.0a.7z", folder + "1.0a.7z.sha1",
            folder + "1.0b.zip", folder + "1.0b.zip.sha1" }));
        // Saved without indentation: one element a line.
        QCOMPARE(package.catalogueEntry.remove(QLatin1Char('\n')), QString::fromLatin1(entry));
        QVERIFY(package.metaArchive.isEmpty());
        QVERIFY(!package.writeContentSha1);
    }

    // The first copy must create the missing folders sub/dir. The second finds the target in place
    // and must throw instead of overwriting it; the third argument appears in the message as the
    // kind of file.
    void copyWithException()
    {
        const QTemporaryDir dir;
        const QString source = dir.path() + QLatin1String("/source.txt");
        const QString target = dir.path() + QLatin1String("/sub/dir/target.txt");
        writeFile(source, "one");

        KarvoTools::copyWithException(source, target, QStringLiteral("license"));
        QCOMPARE(KarvoTest::readFile(target), QByteArray("one"));
        try {
            KarvoTools::copyWithException(source, target, QStringLiteral("license"));
            QFAIL("no error thrown");
        } catch (const Karvo::Error &e) {
            QCOMPARE(e.message(), QStringLiteral("Cannot copy the license file from \"%1\" to \"%2\": "
                "Target already exist.").arg(source, target));
        }
    }

    // An absolute path comes back unchanged and a relative one is appended to the current
    // directory. In neither case is ".." resolved.
    void makePathAbsolute()
    {
        QCOMPARE(KarvoTools::makePathAbsolute(QStringLiteral("/a/../b")), QStringLiteral("/a/../b"));
        QCOMPARE(KarvoTools::makePathAbsolute(QStringLiteral("x/../y")),
            QDir::currentPath() + QLatin1String("/x/../y"));
    }

    // The keys are the package names. For a repeated name the later entry wins, so "a" maps to 3
    // and not to 1.
    void buildPathToVersionMapping()
    {
        KarvoTools::PackageInfoVector packages(3);
        packages[0].name = QStringLiteral("a");
        packages[0].version = QStringLiteral("1");
        packages[1].name = QStringLiteral("b");
        packages[1].version = QStringLiteral("2");
        packages[2].name = QStringLiteral("a");
        packages[2].version = QStringLiteral("3");
        const QHash<QString, QString> expected{ { "a", "3" }, { "b", "2" } };
        QCOMPARE(KarvoTools::buildPathToVersionMapping(packages), expected);
    }

    // The help text is compared as a whole, so any change in wording or spacing must be made here
    // too. Descriptions start after 28 characters; the longer --ignore-invalid-repositories is
    // followed by a single blank instead.
    void printDepotmillOptions()
    {
        const KarvoTest::ConsoleRedirect console(std::string{});
        KarvoTools::printDepotmillOptions();
        QCOMPARE(console.output(), QStringLiteral(
            "  -p|--packages dir         The directory containing the available packages.\n"
            "                            This entry can be given multiple times.\n"
            "  --repository dir          The directory containing the available repository.\n"
            "                            This entry can be given multiple times.\n"
            "  -e|--exclude p1,...,pn    Exclude the given packages.\n"
            "  -i|--include p1,...,pn    Include the given packages and their dependencies\n"
            "                            from the repository.\n"
            "  --ignore-translations     Do not use any translation\n"
            "  --ignore-invalid-packages Ignore all invalid packages instead of aborting.\n"
            "  --ignore-invalid-repositories Ignore all invalid repositories instead of aborting.\n"
            "  -s|--sha-update p1,...,pn List of packages which are updated using\n"
            "                            content sha1 instead of version number.\n"));
    }
};

KARVO_TEST(TstPackageCollection)

#include "tst_packagecollection.moc"
