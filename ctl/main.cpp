/*
 * Runs the command line inside a Qt application object and returns its status.
 */
#include "Commands.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rackctl"));
    return ctl::run(QCoreApplication::arguments());
}
