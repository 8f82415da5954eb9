#ifndef TOLVANE_H
#define TOLVANE_H

#include "sdkapp.h"

#include <QApplication>

// The graphical front end: starts up, builds the wizard of the right kind and
// runs it until it closes.
class Tolvane : public SDKApp<QApplication>
{
    Q_OBJECT

public:
    Tolvane(int &argc, char **argv);
    ~Tolvane() override;

    int run();
};

#endif // TOLVANE_H
