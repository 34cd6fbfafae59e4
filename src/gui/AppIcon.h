// The program's icon (window, about box, desktop): the PNG sizes rendered at
// build time from packaging/icons/kavex-modulart.svg, held in a Qt resource.
#pragma once

#include <QIcon>

// Every rendered size of the icon; a QApplication must exist.
QIcon AppIcon();
