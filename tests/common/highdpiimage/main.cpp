/*
 * Runs replaceHighDpiImage on a copy of each command line argument and prints that copy
 * afterwards, one per line.
 */
#include <common/fileutils.h>

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList images = app.arguments().mid(1);
    for (QString image : images) {
        Karvo::replaceHighDpiImage(image);
        std::printf("%s\n", image.toLocal8Bit().constData());
    }
    return 0;
}
