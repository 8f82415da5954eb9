// Times "search" with an empty pattern over 10,000 fetched packages against
// printing the same package list, in the same run. The packages come from a
// generated catalogue in a local repository, fetched once before timing.

#include "benchcore.h"
#include "embeddedconfig.h"

#include <common/loggingutils.h>
#include <common/repository.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <iostream>
#include <sstream>

namespace {

const int PackageCount = 10000;
const int Rounds = 7;

// Standard output goes into a string while the object lives.
class DiscardedOutput
{
public:
    // rdbuf() with an argument installs the new buffer and returns the previous one, so a single
    // call both redirects std::cout and saves what the destructor needs.
    DiscardedOutput() : m_old(std::cout.rdbuf(m_sink.rdbuf())) {}
    // Runs before m_sink is destroyed, so std::cout is never left pointing at a dead buffer.
    ~DiscardedOutput() { std::cout.rdbuf(m_old); }
    std::string text() const { return m_sink.str(); }

private:
    // Must stay declared before m_old, whose initializer already uses this stream's buffer.
    std::ostringstream m_sink;
    std::streambuf *m_old;
};

// The generated catalogue without scripts, so that the local repository
// needs no meta archives, and without its dependencies, which loop.
bool writeRepository(const QString &dir)
{
    // The \1 makes the closing tag match the opening one, and [^<]* limits the match to elements
    // holding plain text. The leading \s* also takes the line break and indentation before the
    // element, so no blank lines remain.
    const QByteArray xml = QString::fromUtf8(KarvoBench::generateCatalogue(PackageCount))
        .remove(QRegularExpression(QStringLiteral("\\s*<(Script|Dependencies)>[^<]*</\\1>"))).toUtf8();
    QFile file(QDir(dir).filePath(QStringLiteral("Updates.xml")));
    return file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream &out = KarvoBench::out();
    QLoggingCategory::setFilterRules(QStringLiteral("qvr.*=false"));

    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    QTemporaryDir dir;
    const QString repository = dir.filePath(QStringLiteral("repo"));
    // The directory has to exist before writeRepository() runs, since QFile does not create
    // missing parents.
    if (!config.isValid() || !QDir().mkpath(repository) || !writeRepository(repository)) {
        out << "Cannot set up the repository: " << config.errorString() << '\n';
        return 1;
    }
    auto core = KarvoBench::createTargetCore(dir.filePath(QStringLiteral("target")));
    Karvo::Settings &settings = Karvo::PackageManagerCorePrivate::get(core.get())->data.settings();
    settings.setLocalCachePath(dir.filePath(QStringLiteral("cache")));
    settings.setDefaultRepositories({ Karvo::Repository(QUrl::fromLocalFile(repository), true) });

    std::string searched;
    std::string printed;
    {
        DiscardedOutput output;
        // This first search also brings in the packages, so the rounds below do not pay for it.
        const qint64 fetchMs = KarvoBench::timedMs([&core] { core->listAvailablePackages(QString()); });
        searched = output.text();
        // A QTextStream does not pass through the buffer of std::cout, so this line appears
        // although the redirection is still active.
        out << "first search, with the fetch: " << fetchMs << " ms\n";
    }
    const QList<ZvUpdater::Update *> packages = core->remotePackages();
    const QMap<QString, ZvUpdater::LocalPackage> installed = core->localInstalledPackages();
    {
        DiscardedOutput output;
        Karvo::LoggingHandler::instance().printPackageInformation(packages, installed);
        printed = output.text();
    }
    // Comparing the full text, order included, shows that both timed sides produce identical
    // output, so their ratio compares like with like.
    if (packages.size() != PackageCount || searched != printed) {
        out << "The search printed other packages than the list holds (" << packages.size() << ").\n";
        return 1;
    }

    const auto [search, print] = KarvoBench::mediansInTurn(Rounds,
        [&core] {
            // A new object per call starts with an empty string, so text from earlier rounds does
            // not build up.
            DiscardedOutput output;
            core->listAvailablePackages(QString());
        },
        [&packages, &installed] {
            DiscardedOutput output;
            Karvo::LoggingHandler::instance().printPackageInformation(packages, installed);
        });
    out << "packages: " << PackageCount << ", medians of " << Rounds << " rounds in turn\n";
    // Integer division drops the part below a microsecond, 1999 becoming 1; the ratio uses the
    // undivided values.
    out << "search, empty pattern: " << search / 1000 << " us\n";
    out << "printPackageInformation: " << print / 1000 << " us\n";
    out << "ratio: " << KarvoBench::ratio(search, print) << " (target: at most 2)\n";
    // Missing the target ratio does not change the exit code; only the setup and comparison checks
    // above return 1.
    return 0;
}
