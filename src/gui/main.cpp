// kavex-modulart [FILE]: the desktop viewer.
#include "gui/DialogView.h"
#include "gui/MainWindow.h"

#include <QApplication>

#include <cstring>

int main(int argc, char** argv)
{
    // --render-dialog FILE INDEX OUT.png: the live dialog drawn offscreen, no window shown.
    const bool renderDialog = argc > 1 && std::strcmp(argv[1], "--render-dialog") == 0;
    if (renderDialog && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (renderDialog) return RenderDialogCommand(QApplication::arguments());
    QApplication::setApplicationName(QStringLiteral("Kavex Modulart"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kavex Modulart"));
    Twnd_pe_Main window;
    window.show();
    window.FormShow(QApplication::arguments());
    return app.exec();
}
