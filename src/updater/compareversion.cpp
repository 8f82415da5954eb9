/*
 * Compares two version strings segment by segment, after splitting them at dots, hyphens and
 * underscores. Both lists are walked with one index until a pair differs, a wildcard appears or a
 * list ends: 1.0 is older than 1.0.1 but newer than 1.0-beta.
 */
#include "compareversion.h"

#include <QRegularExpression>
#include <QStringList>

namespace ZvUpdater {

namespace {

struct Segment
{
    explicit Segment(const QString &text)
        : text(text)
    {
        // An empty segment or a number too large for 64 bits fails to convert and is treated as
        // text.
        value = text.toLongLong(&numeric, 10);
    }

    bool isWildcard() const { return !numeric && text == QLatin1String("x"); }

    QString text;
    qlonglong value = 0;
    bool numeric = false;
};

int sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

qsizetype commonPrefixLength(const QString &a, const QString &b)
{
    const qsizetype length = qMin(a.size(), b.size());
    qsizetype n = 0;
    while (n < length && a.at(n) == b.at(n))
        ++n;
    return n;
}

} // namespace

int compareVersion(const QString &lhs, const QString &rhs)
{
    if (lhs == rhs)
        return 0;

    static const QRegularExpression separator(QStringLiteral("\\.|-|_"));
    // Not const, because shared leading text is cut from the segments in place.
    QStringList first = lhs.split(separator);
    QStringList second = rhs.split(separator);

    qsizetype i = 0;
    forever {
        const bool hasFirst = i < first.size();
        const bool hasSecond = i < second.size();
        if (!hasFirst && !hasSecond)
            return 0;
        // A list that runs out: an extra number is newer, extra text older.
        if (!hasFirst)
            return Segment(second.at(i)).numeric ? -1 : 1;
        if (!hasSecond)
            return Segment(first.at(i)).numeric ? 1 : -1;

        const Segment a(first.at(i));
        const Segment b(second.at(i));
        if (a.isWildcard() || b.isWildcard())
            return 0;

        if (a.numeric && b.numeric) {
            // Compared as numbers, so 1.10 is newer than 1.9.
            if (a.value != b.value)
                return a.value < b.value ? -1 : 1;
            ++i;
            continue;
        }

        const qsizetype common = (a.numeric || b.numeric || a.text.isEmpty())
            ? 0 : commonPrefixLength(a.text, b.text);
        if (common > 0) {
            // Compare what follows the common text again at the same index.
            first[i] = a.text.mid(common);
            second[i] = b.text.mid(common);
            // For rc2 and rc10 this leaves 2 and 10, which the next pass compares as numbers,
            // giving -1. Equal texts both become empty and then move on.
            continue;
        }
        const int result = sign(QString::compare(a.text, b.text, Qt::CaseSensitive));
        if (result != 0)
            return result;
        ++i;
    }
}

} // namespace ZvUpdater
