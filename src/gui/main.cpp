// kavex-modulart [FILE]: the desktop viewer.
#include "gui/AppIcon.h"
#include "gui/DialogView.h"
#include "gui/MainWindow.h"
#include "core/OwnIdentity.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Answered before Qt starts, so they need no display.
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(modulart::VersionText("kavex-modulart").c_str(), stdout);
        return 0;
    }
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("Usage: kavex-modulart [FILE]\n"
                   "Shows what is inside a Windows executable (DOS MZ, NE, LE, PE32, PE32+) or type library.\n"
                   "  --version  print the product and its version\n"
                   "  --render-dialog FILE INDEX OUT.png\n"
                   "             draw the dialog template of resource INDEX offscreen into OUT.png and list its controls\n",
                   stdout);
        return 0;
    }
    // --render-dialog FILE INDEX OUT.png: the live dialog drawn offscreen, no window shown.
    const bool renderDialog = argc > 1 && std::strcmp(argv[1], "--render-dialog") == 0;
    if (renderDialog && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (renderDialog) return RenderDialogCommand(QApplication::arguments());
    QApplication::setApplicationName(QStringLiteral("Kavex Modulart"));
    // No application display name: the platform would append it to every
    // window caption ("Kavex Modulart - [file] — Kavex Modulart").
    QGuiApplication::setDesktopFileName(QStringLiteral("kavex-modulart"));
    QApplication::setWindowIcon(AppIcon());
    Twnd_pe_Main window;
    window.show();
    window.FormShow(QApplication::arguments());
    return app.exec();
}
