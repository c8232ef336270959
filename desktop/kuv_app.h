#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "core/support/clock.h"
#include "core/support/result.h"
#include "desktop/page_source.h"

class QWebEngineProfile;

namespace kuv {

class CommandRouter;
class CommandTable;
class DesktopWatch;
class EmbeddedPageHandler;
class ShellState;
class TrayController;
class WebWindow;
struct Services;

/// The application icon in every size it ships, for the windows and the tray.
QIcon app_icon();

/// The two windows. The popout is made on first use (most runs never open it) and may be gone
/// later: when the system closes it, it stays gone for the rest of the run.
struct AppWindows {
    QPointer<WebWindow> main;
    QPointer<WebWindow> popout;
    bool popout_made = false;
    std::function<WebWindow*()> make_popout;

    /// The popout, made now if it never was; null once the system closed it.
    WebWindow* popout_window();
};

/// Replaces the window commands of the table with real operations on the two windows. They
/// run on the GUI thread, inside the bridge's call, and reply null when a window is missing.
void bind_desktop_window_commands(CommandTable& table, std::shared_ptr<const AppWindows> windows);

/// The running desktop app: the command router, the web profile, both windows and the tray.
/// Create it after QApplication and destroy it before; it lives on the GUI thread.
class KuvApp : public QObject {
    Q_OBJECT
  public:
    /// `hidden`: a start at login, with the tray icon only; otherwise the Control Deck shows.
    KuvApp(PageSource source, const Services& services, bool hidden = false);
    ~KuvApp() override;

    /// The setup step: the close rule of the main window, then the tray. An error here is fatal.
    Result<void> setup();

  private:
    void restore_main_size();
    /// The sentinel watching from the tray, after the tray icon exists.
    void start_watch();
    void save_main_size();

    PageSource source_;
    QString data_dir_;
    ShellState* state_ = nullptr;
    std::unique_ptr<CommandRouter> router_;
    QWebEngineProfile* profile_ = nullptr;
    EmbeddedPageHandler* scheme_handler_ = nullptr;
    std::shared_ptr<AppWindows> windows_;
    std::unique_ptr<TrayController> tray_;
    DesktopWatch* watch_ = nullptr;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace kuv
