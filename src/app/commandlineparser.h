#ifndef COMMANDLINEPARSER_H
#define COMMANDLINEPARSER_H

#include "commandlineoptions.h"

#include <QCommandLineParser>
#include <QHash>

#include <memory>

class CommandLineParserPrivate;

// The program's one table of options, command words and positional
// arguments, over the toolkit's parser, with context flags per option name.
class CommandLineParser
{
    Q_DISABLE_COPY(CommandLineParser)

public:
    enum OptionContextFlag {
        HeadlessOnly = 0x1,
        MaskedValue = 0x2
    };
    Q_DECLARE_FLAGS(OptionContextFlags, OptionContextFlag)

    CommandLineParser();
    ~CommandLineParser();

    bool addOptionWithContext(const QCommandLineOption &option, OptionContextFlags flags);
    OptionContextFlags optionContextFlags(const QString &option) const;

    // The application's arguments, values of masked options shown as "******".
    QStringList arguments() const;

    // A command word among the positional arguments.
    bool hasCommand() const;
    // A run without the wizard: a command word or "checkupdates".
    bool isHeadless() const;

    QCommandLineParser &parser() { return m_parser; }
    const QCommandLineParser &parser() const { return m_parser; }

private:
    QCommandLineParser m_parser;
    std::unique_ptr<CommandLineParserPrivate> const d;
    QHash<QString, OptionContextFlags> m_optionContextFlagsHash;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(CommandLineParser::OptionContextFlags)

#endif // COMMANDLINEPARSER_H
