#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace kuv {

/// `shell_pick_folder` {start}: the desktop's folder dialog over `window`. `reply` is called once
/// on the GUI thread with ok and the chosen folder as JSON text, or null when the person cancels.
void pick_folder(const QString& args_json, QWidget* window,
                 std::function<void(bool ok, const QString& payload)> reply);

}  // namespace kuv
