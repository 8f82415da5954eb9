// Times the metadata job's parsing of a generated 10,000-package catalogue
// against a bare QDomDocument::setContent of the same bytes. The peak memory
// of each is measured in a fresh copy of this program ("--peak dom|job <file>").

#include "benchutils.h"
#include "metadatajobprobe.h"

#include <metadata/filetaskresult.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

const int PackageCount = 10000;
const int Rounds = 7;

bool domPass(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument document;
    return document.setContent(&file);
}

// Parses the catalogue as a downloaded one; true when every package was queued.
bool jobPass(const QString &path)
{
    Karvo::FileTaskItem item(QStringLiteral("http://example.com/repo/Updates.xml?1"), path);
    item.setValue(Karvo::TaskRole::UserRole, QVariant::fromValue(
        Karvo::Repository(QUrl(QStringLiteral("http://example.com/repo")), true)));
    Karvo::MetadataJob job;
    const auto result = MetadataJobProbe::parseUpdatesXml(job,
        { Karvo::FileTaskResult(path, QByteArray(), item) });
    return result == Karvo::MetadataJob::FetchResult::Success
        && MetadataJobProbe::metaArchiveItems(job).count() == PackageCount;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // The job's cache is never set up here; its complaints are noise.
    QLoggingCategory::setFilterRules(QStringLiteral("qvr.*=false"));

    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--peak")) {
        const QString &path = arguments.at(3);
        if (!(arguments.at(2) == QLatin1String("dom") ? domPass(path) : jobPass(path)))
            return 1;
        out << KarvoBench::peakMemoryKiB() << '\n';
        return 0;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Updates.xml"));
    {
        QFile file(path);
        const QByteArray xml = KarvoBench::generateCatalogue(PackageCount);
        if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size()) {
            out << "Cannot write " << path << '\n';
            return 1;
        }
    }

    if (!domPass(path) || !jobPass(path)) {
        out << "A pass failed.\n";
        return 1;
    }
    const auto [dom, job] = KarvoBench::mediansInTurn(Rounds, [&path] { domPass(path); },
                                                      [&path] { jobPass(path); });
    out << "packages: " << PackageCount << ", medians of " << Rounds << " rounds in turn\n";
    out << "QDomDocument::setContent: " << dom / 1000 << " us\n";
    out << "parseUpdatesXml:          " << job / 1000 << " us (" << QString::number(double(job) / dom, 'f', 2)
        << "x)\n";
    out << "peak memory, setContent:      " << KarvoBench::peakInChild({ QStringLiteral("dom"), path })
        << " KiB\n";
    out << "peak memory, parseUpdatesXml: " << KarvoBench::peakInChild({ QStringLiteral("job"), path })
        << " KiB\n";
    return 0;
}
