#include "gui/AppIcon.h"

#include "gui/AppIconSizes.h"

// The resource lives in this static library, so it is registered by hand
// (Q_INIT_RESOURCE names a function of the global namespace).
static void InitIconResource() { Q_INIT_RESOURCE(modulart_icons); }

QIcon AppIcon()
{
    InitIconResource();
    QIcon icon;
    for (int size : kAppIconSizes)
        icon.addFile(QStringLiteral(":/icons/kavex-modulart-%1.png").arg(size), QSize(size, size));
    return icon;
}
