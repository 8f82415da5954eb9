/*
 * Declares the class that turns resource collection files into a binary or source code resource.
 * The setters only store their value, so a caller sets the input files and options first, then
 * calls readFiles(), then output(). Both steps share the node tree held by m_root. On the output
 * side the private write functions build up one byte buffer, m_out, to which writeChar() and
 * writeByteArray() append directly.
 */
#ifndef KARVOTOOLS_RCCRESOURCELIBRARY_H
#define KARVOTOOLS_RCCRESOURCELIBRARY_H

#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QStringList>

#include <memory>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace KarvoTools {

// A forward declaration is enough, because this header uses the type only through references,
// pointers, a friend line and std::unique_ptr.
class RCCFileInfo;

// The kind of the open element while a collection file is read.
enum RCCXmlTag {
    RccTag,
    ResourceTag,
    FileTag
};

// Reads resource collection files into a tree of RCCFileInfo nodes and
// writes the tree as a binary resource file or as source code.
class RCCResourceLibrary
{
    // Adds a static tr() with the class name as translation context, without deriving from
    // QObject.
    Q_DECLARE_TR_FUNCTIONS(RCCResourceLibrary)
    Q_DISABLE_COPY(RCCResourceLibrary)

public:
    enum Format {
        BinaryOutput,
        SourceOutput
    };

    struct Strings
    {
        const QString TAG_RCC = QStringLiteral("RCC");
        const QString TAG_RESOURCE = QStringLiteral("qresource");
        const QString TAG_FILE = QStringLiteral("file");
        const QString ATTRIBUTE_LANG = QStringLiteral("lang");
        const QString ATTRIBUTE_PREFIX = QStringLiteral("prefix");
        const QString ATTRIBUTE_ALIAS = QStringLiteral("alias");
        const QString ATTRIBUTE_THRESHOLD = QStringLiteral("threshold");
        const QString ATTRIBUTE_COMPRESS = QStringLiteral("compress");
    };

    RCCResourceLibrary();
    // Has to be defined where RCCFileInfo is a complete type, since destroying m_root deletes a
    // node. An inline or defaulted destructor in this header would break for code that sees only
    // the forward declaration.
    ~RCCResourceLibrary();

    bool output(QIODevice &out, QIODevice &errorDevice);
    bool readFiles(bool ignoreErrors, QIODevice &errorDevice);

    void setInputFiles(const QStringList &files) { m_inputFiles = files; }
    QStringList inputFiles() const { return m_inputFiles; }

    QStringList dataFiles() const;
    QHash<QString, QString> resourceDataFileMap() const;

    void setOutputFormat(Format format) { m_outputFormat = format; }
    Format outputFormat() const { return m_outputFormat; }

    void setVerbose(bool verbose) { m_verbose = verbose; }
    bool verbose() const { return m_verbose; }

    void setInitName(const QString &name) { m_initName = name; }
    QString initName() const { return m_initName; }

    void setCompressLevel(int level) { m_compressLevel = level; }
    int compressLevel() const { return m_compressLevel; }

    void setCompressThreshold(int threshold) { m_compressThreshold = threshold; }
    int compressThreshold() const { return m_compressThreshold; }

    void setResourceRoot(const QString &root) { m_resourceRoot = root; }
    QString resourceRoot() const { return m_resourceRoot; }

    void setUseNamespaceMacros(bool use) { m_useNamespaceMacros = use; }
    bool useNamespaceMacros() const { return m_useNamespaceMacros; }

    // currentPath comes by value, so the function can adjust its own copy without changing the
    // caller's string.
    bool interpretResourceFile(QIODevice *input, const QString &fileName, QString currentPath,
        bool ignoreErrors = false);
    bool addFile(const QString &alias, const RCCFileInfo &file);
    void reset();

private:
    // Lets the nodes reach the private write functions and the buffer m_out.
    friend class RCCFileInfo;

    // The map goes down by non-const reference, so one map can collect entries over the whole
    // recursion.
    void resourceDataFileMapRecursion(const RCCFileInfo *node, const QString &path,
        QHash<QString, QString> &map) const;

    // Declared but not defined here; addEntry() takes it by reference, for which an incomplete
    // type suffices.
    struct EntrySettings;
    bool addEntry(const QString &source, const EntrySettings &entry, const QString &fileName,
        const QString &currentPath, bool ignoreErrors);

    void beginSection(qint64 *offset, const char *opening);
    void endSection();
    void writeHeader();
    bool writeDataBlobs();
    bool writeDataNames();
    void writeDataStructure();
    void writeInitializer();

    void writeRegistrationFunction(const QByteArray &function, const QByteArray &call,
        const char *arguments, const char *macro);
    void writeMangleNamespaceFunction(const QByteArray &name);
    void writeAddNamespaceFunction(const QByteArray &name);
    void writeHex(quint8 number);
    void writeNumber2(quint16 number);
    void writeNumber4(quint32 number);
    void writeChar(char c) { m_out.append(c); }
    void writeByteArray(const QByteArray &other) { m_out.append(other); }
    void write(const char *str, int length);
    void writeString(const char *str);

    const Strings m_strings;
    std::unique_ptr<RCCFileInfo> m_root;
    QStringList m_inputFiles;
    QString m_resourceRoot;
    QString m_initName;
    Format m_outputFormat = SourceOutput;
    bool m_verbose = false;
    int m_compressLevel = -1;
    int m_compressThreshold = 70;
    qint64 m_treeOffset = 0;
    qint64 m_namesOffset = 0;
    qint64 m_dataOffset = 0;
    bool m_useNamespaceMacros = true;
    // Starts as null, so it must be set before anything writes through it.
    QIODevice *m_errorDevice = nullptr;
    QByteArray m_out;
};

QString msgOpenReadFailed(const QString &fileName, const QString &reason);

} // namespace KarvoTools

#endif // KARVOTOOLS_RCCRESOURCELIBRARY_H
