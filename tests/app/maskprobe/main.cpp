/*
 * Registers one option as masked, then prints the parser's argument list, one entry per line in
 * the local encoding.
 */
#include <app/commandlineparser.h>

#include <QCoreApplication>

#include <iostream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    CommandLineParser parser;
    const QCommandLineOption secret({ QStringLiteral("tp"), QStringLiteral("test-password") },
        QStringLiteral("A secret."), QStringLiteral("password"));
    // A refused option ends with 2, apart from the 0 after printing.
    if (!parser.addOptionWithContext(secret, CommandLineParser::MaskedValue))
        return 2;
    const QStringList arguments = parser.arguments();
    // Entry 0 is left out, so a list of one prints nothing.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        std::cout << arguments.at(i).toLocal8Bit().constData() << '\n';
    return 0;
}
