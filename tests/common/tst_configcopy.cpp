/*
 * Tests trimmedCopyConfigData(), which writes a copy of an installer configuration to another
 * folder without the elements whose tags it is given. A file that an element names relative to the
 * source folder is copied next to the new configuration under a flat name, and the element's text
 * is changed to that name. Each test works in its own temporary folder. Successful copies are read
 * back as XML and as a folder listing, so that a missing file and a surplus one both show. Errors
 * arrive as Karvo::Error and are compared by their full text.
 */
#include "fixturefiles.h"
#include "testregistry.h"

#include <common/errors.h>
#include <common/fileutils.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using KarvoTest::readFile;
using KarvoTest::writeFile;

namespace {

// Lives at file level because a Qt message handler is a plain function that cannot carry state of
// its own.
QStringList messages;

void collectMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    messages.append(message);
}

const QStringList removedTags = { QStringLiteral("RemoteRepositories"), QStringLiteral("RepositoryCategories") };

} // namespace

class TstConfigCopy : public QObject
{
    Q_OBJECT

private slots:
    void trimmedCopy()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source/config.xml"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("source/images/logo.png")), "logo"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("source/style/product.qss")), "style"));
        // Logo and Image name files that exist, Background names a folder and Watermark names
        // nothing, so only the first two may be copied and renamed. RemoteRepositories occurs both
        // at the top and inside RepositoryCategories, and each occurrence holds a password that
        // must not reach the log.
        writeFile(source, R"(<?xml version="1.0" encoding="UTF-8"?>
<Installer>
    <Name>Product</Name>
    <Version>1.0.0</Version>
    <Title>@ProductName@ Setup</Title>
    <Logo>images/logo.png</Logo>
    <Background>images</Background>
    <Watermark>missing.png</Watermark>
    <ProductImages>
        <ProductImage><Image>style/product.qss</Image></ProductImage>
    </ProductImages>
    <RemoteRepositories>
        <Repository><Url>http://127.0.0.1/repo</Url><Password>s3cr3t-top</Password></Repository>
    </RemoteRepositories>
    <RepositoryCategories>
        <RemoteRepositories>
            <Repository><Url>http://127.0.0.1/extra</Url><Password>s3cr3t-nested</Password></Repository>
        </RemoteRepositories>
    </RepositoryCategories>
</Installer>
)");
        // The folder offline/config does not exist yet; the copy has to create it.
        const QString target = dir.filePath(QStringLiteral("offline/config/config.xml"));

        messages.clear();
        // The handler is replaced only around the call, so messages from the checks below take
        // their usual way.
        const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
        Karvo::trimmedCopyConfigData(source, target, removedTags);
        qInstallMessageHandler(previous);

        QDomDocument dom;
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(dom.setContent(&file));
        const QDomElement root = dom.documentElement();
        // Slashes and dots become underscores: images/logo.png turns into images_logo_png.
        QCOMPARE(root.firstChildElement(QStringLiteral("Logo")).text(), QStringLiteral("images_logo_png"));
        // text() joins the text of all descendants, and the only text here is that of the nested
        // Image.
        QCOMPARE(root.firstChildElement(QStringLiteral("ProductImages")).text(),
                 QStringLiteral("style_product_qss"));
        QCOMPARE(root.firstChildElement(QStringLiteral("Background")).text(), QStringLiteral("images"));
        QCOMPARE(root.firstChildElement(QStringLiteral("Watermark")).text(), QStringLiteral("missing.png"));
        QCOMPARE(root.firstChildElement(QStringLiteral("Title")).text(), QStringLiteral("@ProductName@ Setup"));
        // elementsByTagName() searches the whole tree, so nested leftovers would be found too.
        for (const QString &tag : removedTags)
            QCOMPARE(dom.elementsByTagName(tag).count(), 0);

        const QString targetDir = QFileInfo(target).absolutePath();
        QCOMPARE(readFile(targetDir + QLatin1String("/images_logo_png")), QByteArray("logo"));
        QCOMPARE(readFile(targetDir + QLatin1String("/style_product_qss")), QByteArray("style"));
        // The exact list rules out extra files, such as one for missing.png.
        QCOMPARE(QDir(targetDir).entryList(QDir::Files, QDir::Name),
                 QStringList({ QStringLiteral("config.xml"), QStringLiteral("images_logo_png"),
                               QStringLiteral("style_product_qss") }));
        QCOMPARE(int(QFileInfo(target).permissions()), int(Karvo::PlainFile));

        QVERIFY(messages.contains(QStringLiteral("Removed dom element from target file: \"RemoteRepositories\"")));
        QVERIFY(messages.contains(QStringLiteral("Removed dom element from target file: \"RepositoryCategories\"")));
        // The log may name the removed tags but not their content. On failure the collected
        // messages are printed.
        QVERIFY2(!messages.join(QLatin1Char('\n')).contains(QLatin1String("s3cr3t")),
                 qPrintable(messages.join(QLatin1Char('\n'))));
    }

    // Only names relative to the configuration's folder are its files; an
    // absolute path names a file of the machine the installer runs on.
    void absolutePathsStay_data()
    {
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("text");

        QTest::newRow("program") << "RunProgram" << "/usr/bin/env";
        // absolutePathsStay() replaces @source@ with the source folder, whose path is not known
        // here.
        QTest::newRow("file beside the configuration") << "Logo" << "@source@/logo.png";
    }

    void absolutePathsStay()
    {
        QFETCH(QString, element);
        QFETCH(QString, text);

        QTemporaryDir dir;
        const QString sourceDir = dir.filePath(QStringLiteral("source"));
        const QString targetDir = dir.filePath(QStringLiteral("target"));
        text.replace(QLatin1String("@source@"), sourceDir);
        // The file really exists for the second row, so it is left alone because its path is
        // absolute and not because it is missing.
        QVERIFY(writeFile(sourceDir + QLatin1String("/logo.png"), "logo"));
        QVERIFY(writeFile(sourceDir + QLatin1String("/config.xml"),
            QStringLiteral("<Installer><Name>Product</Name><%1>%2</%1></Installer>").arg(element, text).toUtf8()));

        Karvo::trimmedCopyConfigData(sourceDir + QLatin1String("/config.xml"),
                                     targetDir + QLatin1String("/config.xml"), removedTags);
        QDomDocument dom;
        QVERIFY(dom.setContent(readFile(targetDir + QLatin1String("/config.xml"))));
        QCOMPARE(dom.documentElement().firstChildElement(element).text(), text);
        QCOMPARE(QDir(targetDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList(QStringLiteral("config.xml")));
    }

    void fileNamedTwice_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("element");

        QTest::newRow("two elements") << QByteArray("<Installer><Logo>a/b.png</Logo><Watermark>a/b.png</Watermark>"
                                                    "</Installer>") << QStringLiteral("Watermark");
        // As an installer's own copy holds it: the image under its flat name.
        QTest::newRow("product image") << QByteArray("<Installer><ProductImages><ProductImage><Image>a_b_png</Image>"
            "</ProductImage></ProductImages></Installer>") << QStringLiteral("Image");
    }

    // A file that several elements name, or that a parent holds through
    // its children, is copied once.
    void fileNamedTwice()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, element);

        QTemporaryDir dir;
        const QString sourceDir = dir.filePath(QStringLiteral("source"));
        const QString targetDir = dir.filePath(QStringLiteral("target"));
        QVERIFY(writeFile(sourceDir + QLatin1String("/config.xml"), config));
        QVERIFY(writeFile(sourceDir + QLatin1String("/a/b.png"), "image"));
        // Flattening a_b_png gives the same name again, so in the product image row this file
        // keeps its name when copied. In the other row no element names it.
        QVERIFY(writeFile(sourceDir + QLatin1String("/a_b_png"), "image"));

        Karvo::trimmedCopyConfigData(sourceDir + QLatin1String("/config.xml"),
                                     targetDir + QLatin1String("/config.xml"), removedTags);
        QDomDocument dom;
        QVERIFY(dom.setContent(readFile(targetDir + QLatin1String("/config.xml"))));
        const QDomNodeList named = dom.elementsByTagName(element);
        // Without a matching element the loop below would check nothing and pass.
        QVERIFY(!named.isEmpty());
        for (int i = 0; i < named.size(); ++i)
            QCOMPARE(named.at(i).toElement().text(), QStringLiteral("a_b_png"));
        QCOMPARE(QDir(targetDir).entryList(QDir::Files, QDir::Name),
                 (QStringList{ QStringLiteral("a_b_png"), QStringLiteral("config.xml") }));
        QCOMPARE(readFile(targetDir + QLatin1String("/a_b_png")), QByteArray("image"));
    }

    // In message, %1 is the source folder and %2 the target folder, filled in by failures().
    // copyKept tells whether a config.xml is in the target folder afterwards.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("copyKept");

        // Two different files whose flat names collide: a/b.png and a_b/png both become a_b_png.
        const QByteArray twoNames = "<Installer><Logo>a/b.png</Logo><Banner>a_b/png</Banner></Installer>";
        QTest::newRow("target exists") << twoNames << true
            << QStringLiteral("Cannot copy file \"%1/config.xml\" to \"%2/config.xml\": Destination file exists")
            << true;
        // Logo is copied first and takes the name, so the error comes at Banner. By then
        // config.xml has been written, and it stays.
        QTest::newRow("two files, one name") << twoNames << false
            << QStringLiteral("Cannot copy file \"%1/a_b/png\" to \"%2/a_b_png\": Destination file exists") << true;
        QTest::newRow("malformed") << QByteArray("<Installer>\n<Name>x</Installer>\n") << false
            << QStringLiteral("Error in %1/config.xml, line 2, column 19: Opening and ending tag mismatch.") << false;
    }

    void failures()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, targetExists);
        QFETCH(QString, message);
        QFETCH(bool, copyKept);

        QTemporaryDir dir;
        const QString sourceDir = dir.filePath(QStringLiteral("source"));
        const QString targetDir = dir.filePath(QStringLiteral("target"));
        QVERIFY(writeFile(sourceDir + QLatin1String("/config.xml"), config));
        QVERIFY(writeFile(sourceDir + QLatin1String("/a/b.png"), "one"));
        QVERIFY(writeFile(sourceDir + QLatin1String("/a_b/png"), "two"));
        if (targetExists)
            QVERIFY(writeFile(targetDir + QLatin1String("/config.xml"), "old"));

        try {
            Karvo::trimmedCopyConfigData(sourceDir + QLatin1String("/config.xml"),
                                         targetDir + QLatin1String("/config.xml"), removedTags);
            // QFAIL returns from the function, so the checks after the try block run only when the
            // error was thrown and its text matched.
            QFAIL("No error.");
        } catch (const Karvo::Error &error) {
            QCOMPARE(error.message(), QString(message).replace(QLatin1String("%1"), sourceDir)
                .replace(QLatin1String("%2"), targetDir));
        }
        QCOMPARE(QFileInfo::exists(targetDir + QLatin1String("/config.xml")), copyKept);
        if (targetExists)
            QCOMPARE(readFile(targetDir + QLatin1String("/config.xml")), QByteArray("old"));
    }

    void targetDirectoryBelowFile()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("config.xml")), "<Installer/>"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("file")), "x"));
        try {
            // Here file is a plain file, so no folder can be created below it. The error names the
            // folder of the target, file/config, and not the target itself.
            Karvo::trimmedCopyConfigData(dir.filePath(QStringLiteral("config.xml")),
                                         dir.filePath(QStringLiteral("file/config/config.xml")), removedTags);
            QFAIL("No error.");
        } catch (const Karvo::Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Cannot create directory \"%1\".")
                .arg(dir.filePath(QStringLiteral("file/config"))));
        }
    }
};

KARVO_TEST(TstConfigCopy)
#include "tst_configcopy.moc"
