#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>

#include "core/support/clock.h"
#include "core/support/result.h"

class QMenu;

namespace kuv {

class PagesHost;

/// The tray icon with its menu (`show`, `popout`, `quit`) and the left-click toggle of the
/// popout. Works on the GUI thread only.
class TrayController : public QObject {
    Q_OBJECT
  public:
    TrayController(PagesHost& pages, std::shared_ptr<const Clock> clock, QObject* parent = nullptr);
    ~TrayController() override;

    /// Builds the menu and the icon and shows it. Without a tray on the desktop the icon waits
    /// and appears when a tray does.
    Result<void> install(const QIcon& icon);

    /// Runs a menu item by its id; unknown ids do nothing.
    void handle_menu_item(const QString& id);

    /// The left-button click on the icon, on its release: debounced, then toggles the popout.
    void handle_left_click();

    /// A click that never acts (a double click's second press) still moves the debounce stamp.
    void stamp_click();

    /// The icon, once installed: the watch marks it and speaks through it without a service.
    QSystemTrayIcon* icon() const { return icon_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    /// Where the popout goes, under the icon and on its screen.
    QPoint popout_position() const;

    PagesHost& pages_;
    std::shared_ptr<const Clock> clock_;
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
};

/// The tooltip of the tray icon.
inline constexpr const char* TRAY_TOOLTIP = "Z.I.Z. Desktop Janitor & Sentinel";

}  // namespace kuv
