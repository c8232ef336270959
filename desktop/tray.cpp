#include "desktop/tray.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include "desktop/tray_placement.h"
#include "desktop/web_window.h"

namespace kuv {

namespace {

struct MenuItem {
    const char* id;
    const char* text;
};

constexpr MenuItem MENU_ITEMS[] = {
    {"show", "Show Control Deck"},
    {"popout", "Show Systray Popout"},
    {"quit", "Quit KUV"},
};

}  // namespace

TrayController::TrayController(QPointer<WebWindow> main_window, QPointer<WebWindow> popout,
                               std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent),
      main_(std::move(main_window)),
      popout_(std::move(popout)),
      clock_(std::move(clock)) {}

TrayController::~TrayController() {
    delete icon_;
    delete menu_;
}

Result<void> TrayController::install(const QIcon& icon) {
    if (icon.isNull()) return fail("the application icon is missing");

    menu_ = new QMenu();
    for (const MenuItem& item : MENU_ITEMS) {
        QAction* action = menu_->addAction(QString::fromUtf8(item.text));
        const QString id = QString::fromLatin1(item.id);
        action->setObjectName(id);
        connect(action, &QAction::triggered, this, [this, id] { handle_menu_item(id); });
    }

    icon_ = new QSystemTrayIcon(icon);
    icon_->setToolTip(QString::fromUtf8(TRAY_TOOLTIP));
    // The menu opens the desktop's usual way (right click); a left click only toggles.
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger) handle_left_click();
    });
    icon_->show();
    return {};
}

void TrayController::handle_menu_item(const QString& id) {
    if (id == QLatin1String("show")) {
        if (main_) main_->bring_to_front(false);
    } else if (id == QLatin1String("popout")) {
        if (popout_) popout_->bring_to_front(false);
    } else if (id == QLatin1String("quit")) {
        QCoreApplication::exit(0);
    }
}

void TrayController::handle_left_click() {
    const std::uint64_t now = unix_millis_or_zero(clock_->now());
    if (!tray_click_accepted(LAST_TRAY_CLICK_MS, now)) return;
    toggle_popout();
}

void TrayController::toggle_popout() {
    if (!popout_) {
        // The system closed the popout for good; the click leads to the main window instead.
        if (main_) main_->bring_to_front(false);
        return;
    }
    if (popout_->isVisible()) {
        popout_->hide();
        return;
    }
    place_popout();
    popout_->show();
    popout_->raise();
    popout_->activateWindow();
}

void TrayController::place_popout() {
    // Read at click time: right after show() the tray reports a placeholder rectangle.
    QRect icon_rect = icon_ != nullptr ? icon_->geometry() : QRect();
    if (!icon_rect.isValid() || icon_rect.isEmpty()) {
        // Some trays (StatusNotifierItem hosts) report no geometry: the pointer is on the icon.
        icon_rect = QRect(QCursor::pos(), QSize(0, 0));
    }
    // Qt reports logical (device-independent) pixels.
    const auto placed = std::get<LogicalPosition>(TrayPopoutPlacement::place(TrayIconRect{
        LogicalPosition{static_cast<double>(icon_rect.x()), static_cast<double>(icon_rect.y())},
        LogicalSize{static_cast<double>(icon_rect.width()),
                    static_cast<double>(icon_rect.height())}}));

    ScreenArea area;
    if (QScreen* screen = QGuiApplication::screenAt(icon_rect.center())) {
        const QRect avail = screen->availableGeometry();
        area = ScreenArea{static_cast<double>(avail.x()), static_cast<double>(avail.y()),
                          static_cast<double>(avail.width()), static_cast<double>(avail.height())};
    }
    const LogicalPosition fitted =
        fit_popout_on_screen(placed, popout_->width(), popout_->height(), icon_rect.y(), area);
    popout_->move(static_cast<int>(fitted.x), static_cast<int>(fitted.y));
}

}  // namespace kuv
