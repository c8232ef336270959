#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <memory>

#include "core/support/clock.h"
#include "core/support/result.h"
#include "desktop/page_source.h"

class QWebEngineProfile;

namespace kuv {

class CommandRouter;
class CommandTable;
class EmbeddedPageHandler;
class TrayController;
class WebWindow;
struct Services;

/// The application icon in every size it ships, for the windows and the tray.
QIcon app_icon();

/// The two windows, once they exist; either may be gone later (the popout can be closed).
struct AppWindows {
    QPointer<WebWindow> main;
    QPointer<WebWindow> popout;
};

/// Replaces the window commands of the table with real operations on the two windows. They
/// run on the GUI thread, inside the bridge's call, and reply null when a window is missing.
void bind_desktop_window_commands(CommandTable& table, std::shared_ptr<const AppWindows> windows);

/// The running desktop app: the command router, the web profile, both windows and the tray.
/// Create it after QApplication and destroy it before; it lives on the GUI thread.
class KuvApp : public QObject {
    Q_OBJECT
  public:
    KuvApp(PageSource source, const Services& services);
    ~KuvApp() override;

    /// The setup step: the close rule of the main window, then the tray. An error here is fatal.
    Result<void> setup();

  private:
    PageSource source_;
    std::unique_ptr<CommandRouter> router_;
    QWebEngineProfile* profile_ = nullptr;
    EmbeddedPageHandler* scheme_handler_ = nullptr;
    std::shared_ptr<AppWindows> windows_;
    std::unique_ptr<TrayController> tray_;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace kuv
