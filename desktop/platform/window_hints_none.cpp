#include "desktop/platform/window_hints.h"

namespace kuv {

// Without X11 the popout's Qt::Tool flag is the only taskbar hint there is.
void keep_out_of_taskbar(QWidget*) {}

}  // namespace kuv
