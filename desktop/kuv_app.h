#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "core/support/clock.h"
#include "core/support/result.h"

namespace kuv {

class CommandRouter;
class CommandTable;
class DesktopWatch;
class PagesHost;
class ShellState;
class TrayController;
struct Services;

/// Replaces the window commands of the table with orders to the pages process. They run on the
/// GUI thread and reply null: hiding and showing only ask the window system.
void bind_desktop_window_commands(CommandTable& table, PagesHost* const* pages);

/// The running desktop app, the tray process: the command router, the shell's state, the tray,
/// the watch, and the pages process it starts when a window is to be shown. It never loads the
/// web engine itself. Create it after QApplication and destroy it before; it lives on the GUI
/// thread.
class KuvApp : public QObject {
    Q_OBJECT
  public:
    /// `pages_arguments`: what the pages process gets besides its link (`--dev`). `hidden`: a
    /// start at login, with the tray icon only; otherwise the Control Deck shows.
    KuvApp(const Services& services, QStringList pages_arguments, bool hidden = false);
    ~KuvApp() override;

    /// The setup step: the tray, the watch and, unless hidden, the Control Deck. An error here
    /// is fatal.
    Result<void> setup();

  private:
    /// The sentinel watching from the tray, after the tray icon exists.
    void start_watch();

    QString data_dir_;
    bool hidden_ = false;
    ShellState* state_ = nullptr;
    std::unique_ptr<CommandRouter> router_;
    PagesHost* pages_ = nullptr;
    std::unique_ptr<TrayController> tray_;
    DesktopWatch* watch_ = nullptr;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace kuv
