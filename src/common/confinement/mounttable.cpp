/*
 * Reads this process's mount table and turns such a table into entries. Reading and parsing are
 * separate, so the parser takes a table from anywhere. Fields are unescaped only after splitting,
 * since an unescaped blank would split a mount point in two.
 */
#include "mounttable.h"

#include <QFile>

namespace Karvo {

namespace {

// Mount tables escape blanks, tabs, new lines and backslashes as \ooo.
QByteArray unescapeMountField(const QByteArray &field)
{
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    QByteArray result;
    result.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // "\040" becomes a blank (octal 40 is 32); a backslash without three octal digits after it
        // is kept as it stands.
        if (field.at(i) == '\\' && i + 3 < field.size() && isOctal(field.at(i + 1))
                && isOctal(field.at(i + 2)) && isOctal(field.at(i + 3))) {
            result.append(char(field.mid(i + 1, 3).toInt(nullptr, 8)));
            i += 3;
            continue;
        }
        result.append(field.at(i));
    }
    return result;
}

} // namespace

QList<MountTableEntry> parseMountTable(const QByteArray &table)
{
    QList<MountTableEntry> entries;
    for (const QByteArray &line : table.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        // Six fixed fields come first, so "-" stands at index 6 at the earliest, and at 7 after
        // one optional field.
        const int separator = fields.indexOf("-", 6);
        if (fields.size() < 5 || separator < 0 || separator + 2 >= fields.size())
            continue;
        entries.append({ fields.at(2), unescapeMountField(fields.at(4)),
            unescapeMountField(fields.at(separator + 1)), unescapeMountField(fields.at(separator + 2)) });
    }
    return entries;
}

QByteArray readMountTable()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    return file.readAll();
}

} // namespace Karvo
