#include "desktop/kuv_app.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QWebEngineProfile>

#include "core/commands/command_router.h"
#include "core/commands/command_table.h"
#include "desktop/embedded_pages.h"
#include "desktop/tray.h"
#include "desktop/web_window.h"

namespace kuv {

QIcon app_icon() {
    QIcon icon;
    for (const char* file : {"32x32.png", "128x128.png", "128x128@2x.png"}) {
        icon.addFile(QStringLiteral(":/kuv_icons/") + QString::fromLatin1(file));
    }
    return icon;
}

void bind_desktop_window_commands(CommandTable& table, std::shared_ptr<const AppWindows> windows) {
    // Qt's hide, show and focus requests cannot fail; they only ask the window system.
    table.set("close_popout", [windows](const CommandArgs&) -> CommandResult {
        if (windows->popout) windows->popout->hide();
        return nullptr;
    });
    table.set("open_dashboard", [windows](const CommandArgs&) -> CommandResult {
        if (windows->main) windows->main->bring_to_front(true);
        return nullptr;
    });
}

KuvApp::KuvApp(PageSource source, const Services& services)
    : source_(std::move(source)), windows_(std::make_shared<AppWindows>()), clock_(services.clock) {
    CommandTable table = make_command_table(services);
    bind_desktop_window_commands(table, windows_);
    router_ = std::make_unique<CommandRouter>(std::move(table));

    // Off the record: nothing of the pages (cache, storage, cookies) is written to disk, as the
    // app keeps no data besides the vault. One profile for both pages.
    profile_ = new QWebEngineProfile(this);
    if (!source_.is_dev()) {
        scheme_handler_ = new EmbeddedPageHandler(this);
        profile_->installUrlSchemeHandler(EMBEDDED_SCHEME, scheme_handler_);
    }

    const QIcon icon = app_icon();
    windows_->main = new WebWindow(WindowKind::Main, profile_, source_, *router_);
    windows_->popout = new WebWindow(WindowKind::Popout, profile_, source_, *router_);
    windows_->main->setWindowIcon(icon);
    windows_->popout->setWindowIcon(icon);
    windows_->main->show();
}

KuvApp::~KuvApp() {
    tray_.reset();
    // Pages go before the profile they were made with; then the router, which waits for any
    // command still running so that no move into the vault is cut off halfway.
    delete windows_->popout.data();
    delete windows_->main.data();
    delete profile_;
    profile_ = nullptr;
    router_.reset();
}

Result<void> KuvApp::setup() {
    if (WebWindow* main_window = windows_->main) {
        QPointer<WebWindow> guard(main_window);
        main_window->set_close_handler([guard] {
            if (!guard) return;
            // Without a tray, a hidden window could not be found again: minimize it instead.
            if (QSystemTrayIcon::isSystemTrayAvailable()) {
                guard->hide();
            } else {
                guard->showMinimized();
            }
        });
    }
    tray_ = std::make_unique<TrayController>(windows_->main, windows_->popout, clock_);
    return tray_->install(app_icon());
}

}  // namespace kuv
