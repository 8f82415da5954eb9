#ifndef BINARYFIXTURE_H
#define BINARYFIXTURE_H

#include <QByteArray>
#include <QString>

#include <functional>

namespace KarvoTest {

// Deterministic bytes that hold every byte value; different seeds differ.
QByteArray patternBytes(qint64 size, int seed);

// Writes data to path, replacing what was there, and returns the path;
// aborts the test run when the file cannot be written.
QString writeFixture(const QString &path, const QByteArray &data);

// Runs function; returns the message of the Karvo::Error it throws, or an
// empty text when it throws none.
QString errorOf(const std::function<void()> &function);

} // namespace KarvoTest

#endif // BINARYFIXTURE_H
