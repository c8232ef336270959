#include "desktop/tray.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>

#include "desktop/pages_host.h"
#include "desktop/tray_placement.h"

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

// Qt's own X11 tray icon (the XEmbed one) is a widget of this class. It reports a left click
// on the press and a second quick press as a double click; the filter below takes its left
// button events instead and acts on the release, stamping every one of them.
constexpr const char* XEMBED_TRAY_WIDGET = "QSystemTrayIconSys";

TrayController::TrayController(PagesHost& pages, std::shared_ptr<const Clock> clock,
                               QObject* parent)
    : QObject(parent), pages_(pages), clock_(std::move(clock)) {}

TrayController::~TrayController() {
    qApp->removeEventFilter(this);
    delete icon_;
    delete menu_;
}

bool TrayController::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick && type != QEvent::Enter) {
        return false;
    }
    if (!watched->isWidgetType() || !watched->inherits(XEMBED_TRAY_WIDGET)) return false;
    // The pointer on the icon or a button going down: a window is likely wanted in a moment,
    // and the pages process takes longer to start than a click takes to end.
    if (type == QEvent::Enter || type == QEvent::MouseButtonPress) pages_.prepare();
    if (type == QEvent::Enter) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;  // the right button opens the menu
    if (type == QEvent::MouseButtonRelease &&
        static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint())) {
        handle_left_click();
    }
    return true;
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

    // Most items of the menu show a window.
    connect(menu_, &QMenu::aboutToShow, &pages_, &PagesHost::prepare);

    icon_ = new QSystemTrayIcon(icon);
    icon_->setToolTip(QString::fromUtf8(TRAY_TOOLTIP));
    // The menu opens the desktop's usual way (right click); a left click only toggles.
    icon_->setContextMenu(menu_);
    // Trays that speak D-Bus (StatusNotifierItem) report one activation per click and no
    // press or release: that is the click; their double click only moves the stamp.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger) handle_left_click();
        if (r == QSystemTrayIcon::DoubleClick) stamp_click();
    });
    qApp->installEventFilter(this);
    icon_->show();
    return {};
}

void TrayController::handle_menu_item(const QString& id) {
    if (id == QLatin1String("show")) {
        pages_.show_main(false);
    } else if (id == QLatin1String("popout")) {
        pages_.show_popout();
    } else if (id == QLatin1String("quit")) {
        QCoreApplication::exit(0);
    }
}

void TrayController::handle_left_click() {
    const std::uint64_t now = unix_millis_or_zero(clock_->now());
    if (!tray_click_accepted(LAST_TRAY_CLICK_MS, now)) return;
    // The pages process shows it there, or hides it when it shows.
    pages_.toggle_popout(popout_position());
}

void TrayController::stamp_click() {
    LAST_TRAY_CLICK_MS.exchange(unix_millis_or_zero(clock_->now()));
}

QPoint TrayController::popout_position() const {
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
        fit_popout_on_screen(placed, POPOUT_WIDTH, POPOUT_HEIGHT, icon_rect.y(), area);
    return QPoint(static_cast<int>(fitted.x), static_cast<int>(fitted.y));
}

}  // namespace kuv
