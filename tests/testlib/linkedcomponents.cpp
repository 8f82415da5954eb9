/*
 * Builds a two-package repository whose entries meet at the name "shared", and judges what an
 * install of it left behind. writeRepository() lays out root/repository and root/outside; the
 * caller describes the outside folder, runs the install, and hands both to judgeRun(). The texts
 * and paths written by the first are what the second looks for, so they must change together.
 */
#include "linkedcomponents.h"

#include "archiveinstaller.h"
#include "archivetables.h"
#include "fixturefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace ArchiveTables;

namespace LinkedComponents {

namespace {

const QByteArray scFromB = QByteArrayLiteral("from b");
const QByteArray scOutsideFile = QByteArrayLiteral("outside, keep");

// QFileInfo::exists() follows links and is false for a dangling one; isSymLink() catches that, so
// a leftover link still counts.
bool exists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

void addLayoutRows()
{
    QTest::addColumn<Layout>("layout");
    QTest::newRow("file below a link out") << Layout::FileBelowLinkOut;
    QTest::newRow("existing file below a link out") << Layout::ExistingFileBelowLinkOut;
    QTest::newRow("directory below a link out") << Layout::DirectoryBelowLinkOut;
    QTest::newRow("file below a link inside") << Layout::FileBelowLinkInside;
}

QString repositoryPath(const QString &root)
{
    return root + QLatin1String("/repository");
}

QString outsidePath(const QString &root)
{
    return root + QLatin1String("/outside");
}

QString writeRepository(const QString &root, Layout layout)
{
    const QString outside = outsidePath(root);
    if (!QDir().mkpath(outside))
        return QLatin1String("Cannot make ") + outside;
    // The file holds other bytes than b's "x", so overwriting it through the link changes its
    // content.
    if (layout == Layout::ExistingFileBelowLinkOut
        && !KarvoTest::writeFile(outside + QLatin1String("/x"), scOutsideFile)) {
        return QLatin1String("Cannot write into ") + outside;
    }

    // The inside link has the relative target "real", so it resolves within whatever target it is
    // unpacked into: b's "shared/x" then ends up as "real/x", where judgeRun() reads it. The other
    // layouts link to the outside folder under root.
    const QList<FixtureEntry> a = layout == Layout::FileBelowLinkInside
        ? QList<FixtureEntry> { dir(QStringLiteral("real")),
                                symlink(QStringLiteral("shared"), QStringLiteral("real")) }
        : QList<FixtureEntry> { symlink(QStringLiteral("shared"), outside) };
    const QList<FixtureEntry> b { layout == Layout::DirectoryBelowLinkOut
                                      ? dir(QStringLiteral("shared/d"))
                                      : file(QStringLiteral("shared/x"), scFromB) };
    const QString repository = repositoryPath(root);
    QString error = KarvoTest::writeArchiveComponent(repository, QStringLiteral("a"), a);
    if (error.isEmpty())
        error = KarvoTest::writeArchiveComponent(repository, QStringLiteral("b"), b);
    if (!error.isEmpty())
        return error;
    const QByteArray catalogue = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
        "<ApplicationVersion>1.0</ApplicationVersion>" + KarvoTest::archivePackageUpdate("a")
        + KarvoTest::archivePackageUpdate("b", "a") + "</Updates>";
    if (!KarvoTest::writeFile(repository + QLatin1String("/Updates.xml"), catalogue))
        return QLatin1String("Cannot write the catalogue of ") + repository;
    return QString();
}

QString judgeRun(Layout layout, const QString &root, const QString &target, bool succeeded,
                 const QString &messages, const QStringList &outsideBefore)
{
    // Checked before the outcome, because a write outside fails a refused install as well as a
    // successful one.
    if (describeTree(outsidePath(root)) != outsideBefore)
        return QStringLiteral("written outside the target");
    const bool linkOut = layout != Layout::FileBelowLinkInside;
    if (succeeded) {
        if (linkOut)
            return QStringLiteral("installed through a link that leads outside");
        if (KarvoTest::readFile(target + QLatin1String("/real/x")) != scFromB)
            return QStringLiteral("installed without the file inside");
        return QString();
    }

    // The link is refused when it came first; when b's folder came first,
    // the link cannot replace it, or b's entry finds its folder gone.
    const QString linkRefusal =
        QStringLiteral("\"shared\" is a symbolic link that leads outside the target directory.");
    // The second text has no closing quote, so with target /t it matches both "/t/shared" and
    // "/t/shared/x". It is accepted for every layout, the link refusal only where the link leads
    // outside.
    const bool expected = (linkOut && messages.contains(linkRefusal))
        || messages.contains(QStringLiteral("Cannot write entry \"%1/shared").arg(target));
    if (!expected) {
        // "rror" matches both "Error" and "error"; only lines that look like errors are reported,
        // to keep the reason readable.
        const QStringList errors = messages.split(QLatin1Char('\n')).filter(
            QRegularExpression(QStringLiteral("rror|Cannot|Can't|aborted")));
        return QLatin1String("refused for another reason:\n") + errors.join(QLatin1Char('\n'));
    }
    // After a refusal neither the link or folder "shared" nor b's file may remain, whether it was
    // reached through the link or written directly.
    for (const char *left : { "shared", "real/x", "x" }) {
        if (exists(target + QLatin1Char('/') + QLatin1String(left)))
            return QStringLiteral("not rolled back: %1 is left").arg(QLatin1String(left));
    }
    return QString();
}

} // namespace LinkedComponents
