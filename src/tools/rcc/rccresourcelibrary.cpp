/*
 * Reads resource collection files into one tree of RCCFileInfo nodes and turns that tree into C++
 * source or a binary resource. readFiles() parses each input with interpretResourceFile(), which
 * passes the text of file elements to addEntry() and from there to addFile(), where nodes are
 * created under m_root. output() then builds header, data, names, tree and registration part in
 * m_out and writes that buffer in one go. The passes depend on their order, since the tree records
 * hold offsets that the data and name passes store in the nodes. m_errorDevice is borrowed from
 * the caller.
 */
#include "rccresourcelibrary.h"

#include "rccfileinfo.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStack>
#include <QtEndian>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>

namespace KarvoTools {

namespace {

// Visits every node below the root, directories before the entries of their
// subdirectories, each directory's children in container order. Stops when
// visit returns false.
template<typename Visit>
bool visitTree(RCCFileInfo *root, Visit visit)
{
    // The stack holds directories whose children are still to be visited. The root gets no visit
    // itself, so the passes built on this function write neither a name nor data for it.
    QStack<RCCFileInfo *> pending;
    pending.push(root);
    while (!pending.isEmpty()) {
        const RCCFileInfo *node = pending.pop();
        for (RCCFileInfo *child : node->children) {
            if (child->flags & RCCFileInfo::DirectoryFlag)
                pending.push(child);
            if (!visit(child))
                return false;
        }
    }
    return true;
}

// A directory's children in tree order. Numbering and writing the tree must
// both use this one order.
QList<RCCFileInfo *> sortedChildren(const RCCFileInfo *node)
{
    // values() returns the children ordered by map key, and the stable sort keeps that order among
    // equal hashes. Repeated calls therefore agree as long as the tree is unchanged.
    QList<RCCFileInfo *> children = node->children.values();
    std::stable_sort(children.begin(), children.end(), qt_rcc_compare_hash);
    return children;
}

int attributeToInt(QStringView value)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? number : 0;
}

} // namespace

// What an entry takes over from the elements around it. interpretResourceFile() keeps one instance
// per input: a resource element sets prefix and locale, a file element the rest, and addEntry()
// reads them.
struct RCCResourceLibrary::EntrySettings
{
    QString prefix;
    QLocale::Language language = QLocale::C;
    QLocale::Territory country = QLocale::AnyTerritory;
    QString alias;
    int compressLevel = -1;
    int compressThreshold = 70;
};

QString msgOpenReadFailed(const QString &fileName, const QString &reason)
{
    return RCCResourceLibrary::tr("Unable to open %1 for reading: %2\n").arg(fileName, reason);
}

RCCResourceLibrary::RCCResourceLibrary()
{
    m_out.reserve(30 * 1000 * 1000);
}

RCCResourceLibrary::~RCCResourceLibrary() = default;

void RCCResourceLibrary::reset()
{
    m_root.reset();
    m_errorDevice = nullptr;
}

bool RCCResourceLibrary::readFiles(bool ignoreErrors, QIODevice &errorDevice)
{
    reset();
    m_errorDevice = &errorDevice;
    if (m_verbose) {
        m_errorDevice->write(tr("Processing %1 files [%2]\n")
                                 .arg(m_inputFiles.size())
                                 .arg(int(ignoreErrors))
                                 .toUtf8());
    }
    for (const QString &inputFile : std::as_const(m_inputFiles)) {
        QFile file;
        QString fileName = inputFile;
        QString directory;
        // Standard input has no directory of its own, so relative source paths are resolved
        // against the working directory; otherwise they count from the directory of the collection
        // file.
        if (inputFile == QLatin1String("-")) {
            fileName = QStringLiteral("(stdin)");
            directory = QDir::currentPath();
            file.open(stdin, QIODevice::ReadOnly);
        } else {
            directory = QFileInfo(inputFile).path();
            file.setFileName(inputFile);
            file.open(QIODevice::ReadOnly);
        }
        if (!file.isOpen()) {
            m_errorDevice->write(msgOpenReadFailed(fileName, file.errorString()).toUtf8());
            return false;
        }
        if (m_verbose)
            m_errorDevice->write(tr("Interpreting %1\n").arg(fileName).toUtf8());
        if (!interpretResourceFile(&file, fileName, directory, ignoreErrors))
            return false;
    }
    return true;
}

bool RCCResourceLibrary::interpretResourceFile(QIODevice *input, const QString &fileName,
    QString currentPath, bool ignoreErrors)
{
    Q_ASSERT(m_errorDevice);
    const QChar slash = QLatin1Char('/');
    if (!currentPath.isEmpty() && !currentPath.endsWith(slash))
        currentPath += slash;

    QXmlStreamReader reader(input);
    QStack<RCCXmlTag> tokens;
    EntrySettings entry;
    bool entryHasText = false;

    // tokens holds the open elements, so its top tells where the parser is. raiseError() puts the
    // reader into its error state, which ends this loop and is handled after it.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView tag = reader.name();
            const QXmlStreamAttributes attributes = reader.attributes();
            if (tag == m_strings.TAG_RCC) {
                if (tokens.isEmpty())
                    tokens.push(RccTag);
                else
                    reader.raiseError(tr("expected <RCC> tag"));
            } else if (tag == m_strings.TAG_RESOURCE) {
                // The innermost open element must be the outer RCC one, which rules out nested
                // resource elements.
                if (tokens.isEmpty() || tokens.top() != RccTag) {
                    reader.raiseError(tr("unexpected <RESOURCE> tag"));
                    break;
                }
                tokens.push(ResourceTag);
                entry.language = QLocale::C;
                entry.country = QLocale::AnyTerritory;
                if (attributes.hasAttribute(m_strings.ATTRIBUTE_LANG)) {
                    const QString lang = attributes.value(m_strings.ATTRIBUTE_LANG).toString();
                    const QLocale locale(lang);
                    entry.language = locale.language();
                    // QLocale fills in a likely territory, such as Germany for "de". A two-letter
                    // language is stored for any territory instead, and longer forms like "de_AT"
                    // keep theirs.
                    entry.country = lang.size() == 2 ? QLocale::AnyTerritory : locale.territory();
                }
                entry.prefix = attributes.value(m_strings.ATTRIBUTE_PREFIX).toString();
                // A missing prefix becomes "/", and "icons" becomes "/icons/".
                if (!entry.prefix.startsWith(slash))
                    entry.prefix.prepend(slash);
                if (!entry.prefix.endsWith(slash))
                    entry.prefix += slash;
            } else if (tag == m_strings.TAG_FILE) {
                if (tokens.isEmpty() || tokens.top() != ResourceTag) {
                    reader.raiseError(tr("unexpected <FILE> tag"));
                    break;
                }
                tokens.push(FileTag);
                entryHasText = false;
                entry.alias = attributes.value(m_strings.ATTRIBUTE_ALIAS).toString();
                entry.compressLevel = m_compressLevel;
                if (attributes.hasAttribute(m_strings.ATTRIBUTE_COMPRESS))
                    entry.compressLevel = attributeToInt(attributes.value(m_strings.ATTRIBUTE_COMPRESS));
                // Applied after the attribute, so that -2 disables compression whatever the
                // element says. Otherwise the attribute wins: a general level of 9 with a compress
                // value of 3 gives 3.
                if (m_compressLevel == -2)
                    entry.compressLevel = 0;
                entry.compressThreshold = m_compressThreshold;
                if (attributes.hasAttribute(m_strings.ATTRIBUTE_THRESHOLD)) {
                    entry.compressThreshold =
                        attributeToInt(attributes.value(m_strings.ATTRIBUTE_THRESHOLD));
                }
            } else {
                reader.raiseError(tr("unexpected tag: %1").arg(tag.toString()));
            }
            break;
        }
        case QXmlStreamReader::EndElement: {
            const QStringView tag = reader.name();
            RCCXmlTag kind;
            if (tag == m_strings.TAG_RCC)
                kind = RccTag;
            else if (tag == m_strings.TAG_RESOURCE)
                kind = ResourceTag;
            else if (tag == m_strings.TAG_FILE)
                kind = FileTag;
            else
                break;
            if (tokens.isEmpty() || tokens.top() != kind) {
                reader.raiseError(tr("unexpected closing tag"));
                break;
            }
            tokens.pop();
            // An element without text names no source, so nothing was added for it; that is worth
            // a warning but does not stop the parsing.
            if (kind == FileTag && !entryHasText) {
                m_errorDevice->write(tr("RCC: Warning: Null node in XML of '%1'\n")
                                         .arg(fileName)
                                         .toUtf8());
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // Blank text between elements is formatting. Inside a file element it does not count
            // as a source either, so it leads to the warning above.
            if (reader.isWhitespace())
                break;
            if (tokens.isEmpty() || tokens.top() != FileTag) {
                reader.raiseError(tr("unexpected text"));
                break;
            }
            entryHasText = true;
            // The settings were gathered from the start tags, so the entry can be added as soon as
            // its text arrives. The text is passed on untrimmed.
            if (!addEntry(reader.text().toString(), entry, fileName, currentPath, ignoreErrors))
                return false;
            break;
        default:
            break;
        }
    }

    if (reader.hasError()) {
        // The parse error is not reported in this mode, and entries added before it stay in the
        // tree.
        if (ignoreErrors)
            return true;
        m_errorDevice->write(tr("RCC Parse Error: '%1' Line: %2 Column: %3 [%4]\n")
                                 .arg(fileName)
                                 .arg(reader.lineNumber())
                                 .arg(reader.columnNumber())
                                 .arg(reader.errorString())
                                 .toUtf8());
        return false;
    }

    // The inputs share one tree, so this applies only while no input read so far has added an
    // entry.
    if (!m_root) {
        m_errorDevice->write(tr("RCC: Warning: No resources in '%1'.\n").arg(fileName).toUtf8());
        // This gives binary output a root record for its tree section. Source output manages
        // without one, because writeRegistrationFunction() then leaves out the call.
        if (!ignoreErrors && m_outputFormat == BinaryOutput) {
            m_root = std::make_unique<RCCFileInfo>(QString(), QFileInfo(), QLocale::C,
                QLocale::AnyTerritory, RCCFileInfo::DirectoryFlag);
        }
    }
    return true;
}

// Adds the entry whose source is named by a "file" element's text. Returns
// false only for a missing source when errors are not ignored.
bool RCCResourceLibrary::addEntry(const QString &source, const EntrySettings &entry,
    const QString &fileName, const QString &currentPath, bool ignoreErrors)
{
    const QChar slash = QLatin1Char('/');
    QString alias = QDir::cleanPath(entry.alias.isEmpty() ? source : entry.alias);
    // Resource paths cannot lead above their root, so "../../img/a.png" is stored as "img/a.png".
    while (alias.startsWith(QLatin1String("../")))
        alias.remove(0, 3);
    // With root "/app", prefix "/icons/" and alias "a.png" this gives "/app/icons/a.png".
    QString resourcePath = QDir::cleanPath(m_resourceRoot) + entry.prefix + alias;

    QString sourcePath = source;
    if (QDir::isRelativePath(sourcePath))
        sourcePath.prepend(currentPath);

    const QFileInfo file(sourcePath);
    if (!file.exists()) {
        m_errorDevice->write(tr("RCC: Error in '%1': Cannot find file '%2'\n")
                                 .arg(fileName, source)
                                 .toUtf8());
        return ignoreErrors;
    }

    if (file.isFile()) {
        addFile(resourcePath,
            RCCFileInfo(resourcePath.section(slash, -1), file, entry.language, entry.country,
                RCCFileInfo::NoFlags, entry.compressLevel, entry.compressThreshold));
        return true;
    }

    QDir dir;
    if (file.isDir()) {
        dir.setPath(file.filePath());
    } else {
        dir.setPath(file.path());
        dir.setNameFilters(QStringList(file.fileName()));
        if (resourcePath.endsWith(file.fileName()))
            resourcePath.chop(file.fileName().size());
    }
    if (!resourcePath.endsWith(slash))
        resourcePath += slash;

    QDirIterator it(dir, QDirIterator::FollowSymlinks | QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo child = it.fileInfo();
        const QString childName = child.fileName();
        if (childName == QLatin1String(".") || childName == QLatin1String(".."))
            continue;
        addFile(resourcePath + childName,
            RCCFileInfo(childName, child, entry.language, entry.country,
                child.isDir() ? RCCFileInfo::DirectoryFlag : RCCFileInfo::NoFlags,
                entry.compressLevel, entry.compressThreshold));
    }
    return true;
}

// Creates the directories missing on the way to alias and stores a copy of file under the last
// component. alias has to begin with a slash, since the walk starts at the second component:
// "/app/icons/a.png" splits into "", "app", "icons" and "a.png", giving two directories and a key.
bool RCCResourceLibrary::addFile(const QString &alias, const RCCFileInfo &file)
{
    Q_ASSERT(m_errorDevice);
    // A blob's length is written as four bytes, so a larger file is refused before it is read.
    if (file.fileInfo.size() > 0xffffffff) {
        m_errorDevice->write(tr("File too big: %1\n")
                                 .arg(file.fileInfo.absoluteFilePath())
                                 .toUtf8());
        return false;
    }
    if (!m_root) {
        m_root = std::make_unique<RCCFileInfo>(QString(), QFileInfo(), QLocale::C,
            QLocale::AnyTerritory, RCCFileInfo::DirectoryFlag);
    }

    RCCFileInfo *parent = m_root.get();
    const QStringList nodes = alias.split(QLatin1Char('/'));
    for (qsizetype i = 1; i < nodes.size() - 1; ++i) {
        const QString &node = nodes.at(i);
        // Doubled slashes give empty components, for example when a resource root of "/" meets a
        // prefix that begins with one.
        if (node.isEmpty())
            continue;
        const auto it = parent->children.constFind(node);
        if (it != parent->children.cend()) {
            parent = it.value();
            continue;
        }
        auto *directory = new RCCFileInfo(node, QFileInfo(), QLocale::C, QLocale::AnyTerritory,
            RCCFileInfo::DirectoryFlag);
        directory->parent = parent;
        parent->children.insert(node, directory);
        parent = directory;
    }

    const QString key = nodes.constLast();
    // The copy has neither parent nor children; the insertion below hands it to parent, whose
    // destructor deletes it.
    auto *node = new RCCFileInfo(file);
    node->parent = parent;
    // The same name may be intended, for example as a language variant, so this is just a warning
    // and both nodes stay in the multimap. The current input is not known here, so the message is
    // repeated for each input file.
    if (parent->children.contains(key)) {
        for (const QString &inputFile : std::as_const(m_inputFiles)) {
            qWarning("%s: Warning: potential duplicate alias detected: '%s'",
                qPrintable(inputFile), qPrintable(key));
        }
    }
    parent->children.insert(key, node);
    return true;
}

QStringList RCCResourceLibrary::dataFiles() const
{
    QStringList files;
    if (!m_root)
        return files;
    visitTree(m_root.get(), [&files](const RCCFileInfo *node) {
        files.append(node->fileInfo.filePath());
        return true;
    });
    return files;
}

void RCCResourceLibrary::resourceDataFileMapRecursion(const RCCFileInfo *node, const QString &path,
    QHash<QString, QString> &map) const
{
    for (const RCCFileInfo *child : node->children) {
        const QString childPath = path + QLatin1Char('/') + child->name;
        if (child->flags & RCCFileInfo::DirectoryFlag)
            resourceDataFileMapRecursion(child, childPath, map);
        else
            map.insert(childPath, child->fileInfo.filePath());
    }
}

// Keys are resource paths such as ":/icons/a.png", and values are source paths. If several nodes
// share a resource path, the map keeps just one of them.
QHash<QString, QString> RCCResourceLibrary::resourceDataFileMap() const
{
    QHash<QString, QString> map;
    if (m_root)
        resourceDataFileMapRecursion(m_root.get(), QStringLiteral(":"), map);
    return map;
}

// The tree comes after data and names because its records contain offsets and flags set by those
// passes, and the initializer comes last because it needs the positions of the sections. out is
// untouched until everything has been built, so a failure in an earlier step writes nothing to it.
bool RCCResourceLibrary::output(QIODevice &out, QIODevice &errorDevice)
{
    m_errorDevice = &errorDevice;
    if (m_verbose)
        m_errorDevice->write(tr("Outputting code\n").toUtf8());

    writeHeader();
    if (m_root) {
        if (!writeDataBlobs()) {
            m_errorDevice->write(tr("Cannot write data blobs.\n").toUtf8());
            return false;
        }
        if (!writeDataNames()) {
            m_errorDevice->write(tr("Cannot write file names\n").toUtf8());
            return false;
        }
        writeDataStructure();
    }
    writeInitializer();

    if (out.write(m_out.constData(), m_out.size()) != m_out.size()) {
        m_errorDevice->write(tr("Cannot write output: %1\n").arg(out.errorString()).toUtf8());
        return false;
    }
    return true;
}

void RCCResourceLibrary::writeHeader()
{
    if (m_outputFormat == BinaryOutput) {
        writeString("qres");
        // Four placeholders of four bytes, which writeInitializer() overwrites once the section
        // offsets are known. With the four letters before them, the header takes 20 bytes.
        writeNumber4(0);
        writeNumber4(0);
        writeNumber4(0);
        writeNumber4(0);
        return;
    }
    writeString("/****************************************************************************\n");
    writeString("** Resource object code\n");
    writeString("**\n");
    writeString("** Created: ");
    writeByteArray(QDateTime::currentDateTime().toString().toLatin1());
    writeString("\n**      by: The Resource Compiler for Qt version ");
    writeByteArray(QT_VERSION_STR);
    writeString("\n**\n");
    writeString("** WARNING! All changes made in this file will be lost!\n");
    writeString("*****************************************************************************/\n\n");
    writeString("#include <QtCore/qglobal.h>\n\n");
}

bool RCCResourceLibrary::writeDataBlobs()
{
    beginSection(&m_dataOffset, "static const unsigned char qt_resource_data[] = {\n");

    qint64 offset = 0;
    QString errorMessage;
    const bool written = visitTree(m_root.get(), [&](RCCFileInfo *node) {
        if (node->flags & RCCFileInfo::DirectoryFlag)
            return true;
        offset = node->writeDataBlob(*this, offset, &errorMessage);
        // A written blob ends at offset 4 or beyond, so 0 can only mean failure.
        return offset != 0;
    });
    if (!written) {
        m_errorDevice->write(errorMessage.toUtf8());
        return false;
    }

    endSection();
    return true;
}

// Writes each distinct name once and lets nodes of the same name share the offset, for instance a
// directory "images" that occurs under two parents.
bool RCCResourceLibrary::writeDataNames()
{
    beginSection(&m_namesOffset, "static const unsigned char qt_resource_name[] = {\n");

    QHash<QString, qint64> names;
    qint64 offset = 0;
    const bool written = visitTree(m_root.get(), [&](RCCFileInfo *node) {
        const auto it = names.constFind(node->name);
        if (it != names.cend()) {
            node->nameOffset = it.value();
            return true;
        }
        names.insert(node->name, offset);
        offset = node->writeDataName(*this, offset);
        return offset != 0;
    });
    if (!written)
        return false;

    endSection();
    return true;
}

// Works in two passes because a directory's record holds the number of its first child, which is
// not known until the directories handled before it have been counted.
void RCCResourceLibrary::writeDataStructure()
{
    beginSection(&m_treeOffset, "static const unsigned char qt_resource_struct[] = {\n");

    QStack<RCCFileInfo *> pending;

    // Number the entries: a directory's children follow each other, starting
    // at the directory's childOffset.
    qint64 offset = 1;
    pending.push(m_root.get());
    while (!pending.isEmpty()) {
        RCCFileInfo *node = pending.pop();
        // Record 0 is the root, hence the start at 1. Suppose the root holds directories a and b,
        // in that order, with two and three files: the root gets 1 and offset becomes 3; b is
        // popped first and gets 3, then a gets 6.
        node->childOffset = offset;
        const QList<RCCFileInfo *> children = sortedChildren(node);
        offset += children.size();
        for (RCCFileInfo *child : children) {
            if (child->flags & RCCFileInfo::DirectoryFlag)
                pending.push(child);
        }
    }

    // Write them in the same order.
    m_root->writeDataInfo(*this);
    // In the example above the records come out as root 0, a 1, b 2, then b's children as 3 to 5
    // and a's as 6 and 7. The numbers fit only while both loops sort, push and pop in the same
    // way.
    pending.push(m_root.get());
    while (!pending.isEmpty()) {
        const RCCFileInfo *node = pending.pop();
        const QList<RCCFileInfo *> children = sortedChildren(node);
        for (RCCFileInfo *child : children) {
            child->writeDataInfo(*this);
            if (child->flags & RCCFileInfo::DirectoryFlag)
                pending.push(child);
        }
    }

    endSection();
}

// A section begins at an offset in binary form and opens an array in source
// form.
void RCCResourceLibrary::beginSection(qint64 *offset, const char *opening)
{
    // The binary offset is absolute within m_out, while the offsets kept in the nodes count from
    // it. Source output leaves the field untouched, because the generated arrays are addressed by
    // name.
    if (m_outputFormat == BinaryOutput)
        *offset = m_out.size();
    else
        writeString(opening);
}

// Binary sections have no end mark. In source form the comma left by the last byte is allowed
// before the closing brace.
void RCCResourceLibrary::endSection()
{
    if (m_outputFormat == SourceOutput)
        writeString("\n};\n\n");
}

// For functions defined outside the Qt namespace: the macro works the namespace into the name
// itself. writeAddNamespaceFunction() is for Qt's own functions, which its macro qualifies with
// that namespace.
void RCCResourceLibrary::writeMangleNamespaceFunction(const QByteArray &name)
{
    if (m_useNamespaceMacros) {
        writeString("QT_MANGLE_NAMESPACE(");
        writeByteArray(name);
        writeChar(')');
    } else {
        writeByteArray(name);
    }
}

void RCCResourceLibrary::writeAddNamespaceFunction(const QByteArray &name)
{
    if (m_useNamespaceMacros) {
        writeString("QT_PREPEND_NAMESPACE(");
        writeByteArray(name);
        writeChar(')');
    } else {
        writeByteArray(name);
    }
}

void RCCResourceLibrary::writeInitializer()
{
    if (m_outputFormat == BinaryOutput) {
        char *header = m_out.data();
        // The order differs from that of the sections, which are written as data, names, tree. The
        // values land at bytes 4, 8, 12 and 16, over the placeholders from writeHeader(), in the
        // same byte order as writeNumber4() uses.
        const quint32 fields[] = { 1, quint32(m_treeOffset), quint32(m_dataOffset),
            quint32(m_namesOffset) };
        for (int i = 0; i < 4; ++i)
            qToBigEndian(fields[i], header + 4 + 4 * i);
        return;
    }

    QString initNameText = m_initName;
    if (!initNameText.isEmpty()) {
        static const QRegularExpression invalidCharacters(QStringLiteral("[^a-zA-Z0-9_]"));
        // "my-res" becomes "_my-res" and then "_my_res", which gives the function name
        // qInitResources_my_res. An empty name adds nothing.
        initNameText.prepend(QLatin1Char('_'));
        initNameText.replace(invalidCharacters, QStringLiteral("_"));
    }
    const QByteArray initName = initNameText.toLatin1();

    if (m_useNamespaceMacros)
        writeString("QT_BEGIN_NAMESPACE\n\n");
    if (m_root) {
        writeString("extern Q_CORE_EXPORT bool qRegisterResourceData\n    "
                    "(int, const unsigned char *, const unsigned char *, const unsigned char *);\n\n");
        writeString("extern Q_CORE_EXPORT bool qUnregisterResourceData\n    "
                    "(int, const unsigned char *, const unsigned char *, const unsigned char *);\n\n");
    }
    if (m_useNamespaceMacros)
        writeString("QT_END_NAMESPACE\n\n\n");

    writeRegistrationFunction("qInitResources" + initName, "qRegisterResourceData",
        "\n        (0x01, qt_resource_struct, qt_resource_name, qt_resource_data);\n",
        "Q_CONSTRUCTOR_FUNCTION(");
    writeRegistrationFunction("qCleanupResources" + initName, "qUnregisterResourceData",
        "\n       (0x01, qt_resource_struct, qt_resource_name, qt_resource_data);\n",
        "Q_DESTRUCTOR_FUNCTION(");
}

// One of the functions that register and unregister the data, and the macro
// that runs it at start or exit.
void RCCResourceLibrary::writeRegistrationFunction(const QByteArray &function,
    const QByteArray &call, const char *arguments, const char *macro)
{
    writeString("int ");
    writeMangleNamespaceFunction(function);
    writeString("()\n{\n");
    // Without a tree the three arrays were not written, so the call must be left out; the function
    // still exists and returns 1.
    if (m_root) {
        writeString("    ");
        writeAddNamespaceFunction(call);
        writeString(arguments);
    }
    writeString("    return 1;\n");
    writeString("}\n\n");
    writeString(macro);
    writeMangleNamespaceFunction(function);
    writeString(")\n\n");
}

// Writes one array element with its comma and without a leading zero: 10 gives "0xa," and 255
// gives "0xff,".
void RCCResourceLibrary::writeHex(quint8 number)
{
    static const char digits[] = "0123456789abcdef";
    writeChar('0');
    writeChar('x');
    if (number >= 16)
        writeChar(digits[number >> 4]);
    writeChar(digits[number & 0xf]);
    writeChar(',');
}

// High byte first in both forms, whatever the host's byte order: 0x1234 becomes "0x12,0x34," or
// the bytes 0x12 and 0x34.
void RCCResourceLibrary::writeNumber2(quint16 number)
{
    if (m_outputFormat == SourceOutput) {
        writeHex(quint8(number >> 8));
        writeHex(quint8(number));
        return;
    }
    writeChar(char(number >> 8));
    writeChar(char(number));
}

// Big-endian like writeNumber2(): 20 becomes "0x0,0x0,0x0,0x14,".
void RCCResourceLibrary::writeNumber4(quint32 number)
{
    if (m_outputFormat == SourceOutput) {
        writeHex(quint8(number >> 24));
        writeHex(quint8(number >> 16));
        writeHex(quint8(number >> 8));
        writeHex(quint8(number));
        return;
    }
    writeChar(char(number >> 24));
    writeChar(char(number >> 16));
    writeChar(char(number >> 8));
    writeChar(char(number));
}

// Appends a string literal; length counts its terminating zero.
void RCCResourceLibrary::write(const char *str, int length)
{
    m_out.append(str, length - 1);
}

void RCCResourceLibrary::writeString(const char *str)
{
    // write() leaves out the last of the counted characters, so the terminating zero is added to
    // the count here and does not reach the output.
    write(str, int(std::strlen(str)) + 1);
}

} // namespace KarvoTools
