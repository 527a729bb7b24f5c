/*
 * Turns the XPM picture compiled into the program into a QIcon.
 */
#include "app/Icon.h"

#include <QPixmap>

namespace sonrel {

namespace {
#include "app/sonrel.xpm"
} // namespace

QIcon ApplicationIcon() {
    return QIcon(QPixmap(sonrel_xpm));
}

} // namespace sonrel
