/*
 * Passes the command line to runRcc unchanged and exits with its result.
 */
#include <tools/rcc/rcc.h>

int main(int argc, char *argv[])
{
    return KarvoTools::runRcc(argc, argv);
}
