// kavex-modulart [FILE]: the desktop viewer.
#include "gui/MainWindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavex Modulart"));
    // No application display name: the platform would append it to every
    // window caption ("Kavex Modulart - [file] — Kavex Modulart").
    Twnd_pe_Main window;
    window.show();
    window.FormShow(QApplication::arguments());
    return app.exec();
}
