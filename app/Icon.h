#pragma once
// The application icon: a green loudspeaker sending out yellow rays, 32 x 32 in 16 colours.

#include <QIcon>

namespace sonrel {

QIcon ApplicationIcon();

} // namespace sonrel
