/*
 * Drives the resource compiler from the command line. runRcc() turns the arguments into settings
 * on an RCCResourceLibrary and a list of inputs, lets the library read them into its tree, and
 * then either lists the source files or has the library generate its output from that tree. With
 * -project it calls createProject() instead, which walks a directory through dumpRecursive() and
 * writes a new collection file. printError() and the error device both write to standard error,
 * which keeps standard output free for the result.
 */
#include "rcc.h"

#include "rccresourcelibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace KarvoTools {

namespace {

QString translate(const char *text)
{
    return QCoreApplication::translate("Karvo", text);
}

void printError(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
}

QString xmlEscaped(QString text)
{
    // The ampersand has to go first; otherwise the ampersands brought in by the next two
    // replacements would be escaped again, and "<" would end up as "&amp;lt;".
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return text;
}

} // namespace

// The error, if there is one, precedes the usage text. The two-argument arg() fills both places in
// one pass, so a "%1" inside error is not taken for a placeholder.
void showHelp(const QString &programName, const QString &error)
{
    QString text = translate("Qt resource compiler\n");
    if (!error.isEmpty())
        text += QStringLiteral("%1: %2\n").arg(programName, error);
    text += translate("Usage: %1  [options] <inputs>\n\n"
                      "Options:\n"
                      "  -o file              write output to file rather than stdout\n"
                      "  -name name           create an external initialization function with name\n"
                      "  -threshold level     threshold to consider compressing files\n"
                      "  -compress level      compress input files by level\n"
                      "  -root path           prefix resource access path with root path\n"
                      "  -no-compress         disable all compression\n"
                      "  -binary              output a binary file for use as a dynamic resource\n"
                      "  -namespace           turn off namespace macros\n"
                      "  -project             Output a resource file containing all\n"
                      "                       files from the current directory\n"
                      "  -version             display version\n"
                      "  -help                display this information\n")
                .arg(programName);
    printError(text);
}

// Carries the path down as text, so a file a.png in img comes out as "./img/a.png" when the walk
// starts with ".". Empty directories leave no trace, since only files are written.
void dumpRecursive(const QDir &dir, const QString &path, QTextStream &out)
{
    // Leaving out links also keeps a link to a parent directory from causing endless recursion.
    // Without QDir::Hidden, hidden entries are not listed either.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const QString entryPath = path + QLatin1Char('/') + entry.fileName();
        if (entry.isDir())
            dumpRecursive(QDir(entry.filePath()), entryPath, out);
        else
            out << "<file>" << xmlEscaped(entryPath) << "</file>\n";
    }
}

int createProject(const QString &outputFileName, const QString &directory)
{
    const bool toStandardOutput = outputFileName.isEmpty();
    const QString outputName = toStandardOutput ? translate("standard output") : outputFileName;
    QFile file;
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text;
    if (toStandardOutput) {
        file.open(stdout, mode);
    } else {
        file.setFileName(outputFileName);
        file.open(mode);
    }
    if (!file.isOpen()) {
        printError(translate("Unable to open %1: %2\n").arg(outputName, file.errorString()));
        return 1;
    }

    QTextStream out(&file);
    out << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource>\n";
    dumpRecursive(QDir(directory), QStringLiteral("."), out);
    out << "</qresource>\n</RCC>\n";
    // The stream has a buffer of its own, so it is flushed before its status and the file are
    // checked; a full disk could otherwise go unnoticed.
    out.flush();
    if (out.status() != QTextStream::Ok || !file.flush()) {
        printError(translate("Unable to write %1: %2\n").arg(outputName, file.errorString()));
        return 1;
    }
    return 0;
}

// Parses first and acts afterwards: -project, then help or a lack of inputs, then the normal run.
// -version and an input file that does not exist return from within the loop.
int runRcc(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const QString programName = args.value(0);

    RCCResourceLibrary library;
    QString outFileName;
    QStringList inputFiles;
    QString errorMessage;
    bool helpRequested = false;
    bool listMode = false;
    bool projectRequested = false;

    // Stops at the first error, so a later one cannot replace its message.
    for (qsizetype i = 1; i < args.size() && errorMessage.isEmpty(); ++i) {
        const QString &arg = args.at(i);
        if (arg.isEmpty())
            continue;
        if (!arg.startsWith(QLatin1Char('-'))) {
            if (!QFile::exists(arg)) {
                qWarning("%s: File does not exist '%s'", qPrintable(programName), qPrintable(arg));
                return 1;
            }
            inputFiles.append(arg);
            continue;
        }

        // The next argument is taken as it stands, even if it begins with a dash: "-o -list" names
        // a file "-list".
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("-o")) {
            if (!hasValue)
                errorMessage = translate("Missing output name");
            else
                outFileName = args.at(++i);
        } else if (arg == QLatin1String("-name")) {
            if (!hasValue)
                errorMessage = translate("Missing target name");
            else
                library.setInitName(args.at(++i));
        } else if (arg == QLatin1String("-root")) {
            if (!hasValue) {
                errorMessage = translate("Missing root path");
            } else {
                library.setResourceRoot(QDir::cleanPath(args.at(++i)));
                if (library.resourceRoot().isEmpty()
                    || !library.resourceRoot().startsWith(QLatin1Char('/'))) {
                    errorMessage = translate("Root must start with a /");
                }
            }
        } else if (arg == QLatin1String("-compress")) {
            // toInt() yields 0 for text that is not a number, which means no compression unless a
            // file states its own level.
            if (!hasValue)
                errorMessage = translate("Missing compression level");
            else
                library.setCompressLevel(args.at(++i).toInt());
        } else if (arg == QLatin1String("-threshold")) {
            if (!hasValue)
                errorMessage = translate("Missing compression threshold");
            else
                library.setCompressThreshold(args.at(++i).toInt());
        } else if (arg == QLatin1String("-binary")) {
            library.setOutputFormat(RCCResourceLibrary::BinaryOutput);
        } else if (arg == QLatin1String("-namespace")) {
            library.setUseNamespaceMacros(!library.useNamespaceMacros());
        } else if (arg == QLatin1String("-verbose")) {
            library.setVerbose(true);
        } else if (arg == QLatin1String("-list")) {
            listMode = true;
        } else if (arg == QLatin1String("-version") || arg == QLatin1String("-v")) {
            printError(translate("Qt Resource Compiler version %1\n")
                           .arg(QLatin1String(QT_VERSION_STR)));
            return 1;
        } else if (arg == QLatin1String("-help") || arg == QLatin1String("-h")) {
            helpRequested = true;
        } else if (arg == QLatin1String("-no-compress")) {
            // This goes further than level 0: the library lets a file's own compress attribute
            // override 0, but not -2.
            library.setCompressLevel(-2);
        } else if (arg == QLatin1String("-project")) {
            projectRequested = true;
        } else {
            errorMessage = translate("Unknown option: '%1'").arg(arg);
        }
    }

    // Decided after the loop so that a -o following -project is still honoured. Help takes
    // precedence, and input files are ignored here.
    if (projectRequested && !helpRequested)
        return createProject(outFileName);

    if (inputFiles.isEmpty() || !errorMessage.isEmpty() || helpRequested) {
        showHelp(programName, errorMessage);
        return 1;
    }

    QFile errorDevice;
    errorDevice.open(stderr, QIODevice::WriteOnly | QIODevice::Text);
    if (library.verbose())
        errorDevice.write(translate("Qt resource compiler\n").toUtf8());

    library.setInputFiles(inputFiles);
    // In list mode a missing source file or malformed XML does not stop the reading, so whatever
    // was found can still be listed.
    if (!library.readFiles(listMode, errorDevice))
        return 1;

    // A named output is replaced only when it was written completely.
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    // Text mode adapts line endings to the platform, which would corrupt binary output wherever it
    // happens to contain a newline byte.
    if (library.outputFormat() == RCCResourceLibrary::SourceOutput)
        mode |= QIODevice::Text;
    QFile standardOutput;
    QSaveFile outputFile;
    QFileDevice *out = &outputFile;
    if (outFileName.isEmpty() || outFileName == QLatin1String("-")) {
        standardOutput.open(stdout, mode);
        out = &standardOutput;
    } else {
        outputFile.setFileName(outFileName);
        outputFile.open(mode);
    }
    if (!out->isOpen()) {
        errorDevice.write(RCCResourceLibrary::tr("Unable to open %1 for writing: %2\n")
                              .arg(outFileName, out->errorString())
                              .toUtf8());
        return 1;
    }

    if (listMode) {
        const QStringList files = library.dataFiles();
        for (const QString &file : files) {
            // The write results are not checked here; QSaveFile remembers a failed write and makes
            // the commit() below fail.
            out->write(QDir::cleanPath(file).toLocal8Bit());
            out->write("\n");
        }
    } else if (!library.output(*out, errorDevice)) {
        // Returning without commit() leaves an existing output file as it was.
        return 1;
    }

    // A named file needs commit() to appear under its name, while standard output has only its
    // buffer to push out.
    if (out == &outputFile ? !outputFile.commit() : !standardOutput.flush()) {
        errorDevice.write(RCCResourceLibrary::tr("Cannot write %1: %2\n")
                              .arg(outFileName, out->errorString())
                              .toUtf8());
        return 1;
    }
    return 0;
}

} // namespace KarvoTools
