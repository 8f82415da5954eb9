#ifndef USERINFOCASES_H
#define USERINFOCASES_H

#include <QStringList>
#include <QTest>

// Texts with URLs whose user info must never show, the text with the user
// info removed, and the parts of each password.
inline void addUserInfoCases()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("withoutUserInfo");
    QTest::addColumn<QStringList>("secrets");

    QTest::newRow("@ in the password") << "http://u:p@ss@h/x" << "http://h/x"
                                       << QStringList { "p@ss", "u:p", "ss@" };
    QTest::newRow("/ in the password") << "ftp://anna:se/cret@h/x" << "ftp://h/x"
                                       << QStringList { "anna", "se/", "cret" };
    QTest::newRow("escaped password") << "https://u:%40@h/" << "https://h/"
                                      << QStringList { "u:", "%40" };
    QTest::newRow("inside a message")
        << "Network error while downloading 'http://anna:s3cret@127.0.0.1:8080/a.7z': refused."
        << "Network error while downloading 'http://127.0.0.1:8080/a.7z': refused."
        << QStringList { "anna", "s3cret" };
    QTest::newRow("two URLs") << "from https://a:one@h/x to ftp://b:two@g/y"
                              << "from https://h/x to ftp://g/y" << QStringList { "one", "two" };
    QTest::newRow("no user info") << "https://example.com/pkg@1.0/x" << "https://example.com/pkg@1.0/x"
                                  << QStringList();
    QTest::newRow("bare word") << "password" << "password" << QStringList();
}

#endif // USERINFOCASES_H
