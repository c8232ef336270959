#pragma once

#include <QIcon>
#include <QString>

namespace kuv {

/// The names the session knows KUV by (application, version, organisation, desktop file), the
/// same for the tray and the pages' process. Called before the QApplication is made.
void set_application_identity();

/// The application icon in every size it ships, for the windows and the tray.
QIcon app_icon();

/// Where the app keeps what it remembers between runs: $XDG_DATA_HOME/kuv (~/.local/share/kuv);
/// empty when there is no such place.
QString app_data_folder();

}  // namespace kuv
