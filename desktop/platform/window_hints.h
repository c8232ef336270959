#pragma once

class QWidget;

namespace kuv {

/// Asks the window manager to leave `window` out of taskbars and pagers. Call before the window
/// is first shown. Qt has no flag for it; Qt::Tool alone is only a hint most taskbars follow.
void keep_out_of_taskbar(QWidget* window);

}  // namespace kuv
