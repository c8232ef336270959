#include "desktop/kuv_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QWebEngineProfile>

#include "core/commands/command_router.h"
#include "core/commands/command_table.h"
#include "desktop/bridge.h"
#include "desktop/embedded_pages.h"
#include "desktop/sentinel_watch.h"
#include "desktop/shell_state.h"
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

namespace {

const QSize MAIN_MIN_SIZE(840, 600);

/// Where the app keeps what it remembers between runs: $XDG_DATA_HOME/kuv (~/.local/share/kuv).
QString data_folder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("kuv"));
}

/// KUV_DISCARD_HIDDEN_AFTER (seconds) shortens how long a hidden page stays frozen before it
/// is discarded; the benchmark of the resting app and the tests use it.
RestDelays rest_delays() {
    RestDelays delays;
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KUV_DISCARD_HIDDEN_AFTER", &ok);
    if (ok && seconds >= 0) delays.discard = std::chrono::seconds(seconds);
    return delays;
}

}  // namespace

WebWindow* AppWindows::popout_window() {
    if (!popout_made && make_popout) {
        popout_made = true;
        popout = make_popout();
    }
    return popout;
}

void bind_desktop_window_commands(CommandTable& table, std::shared_ptr<const AppWindows> windows) {
    // Qt's hide, show and focus requests cannot fail; they only ask the window system. A popout
    // never made is as hidden as can be.
    table.set("close_popout", [windows](const CommandArgs&) -> CommandResult {
        if (windows->popout) windows->popout->hide();
        return nullptr;
    });
    table.set("open_dashboard", [windows](const CommandArgs&) -> CommandResult {
        if (windows->main) windows->main->bring_to_front(true);
        return nullptr;
    });
}

KuvApp::KuvApp(PageSource source, const Services& services, bool hidden)
    : source_(std::move(source)),
      data_dir_(data_folder()),
      windows_(std::make_shared<AppWindows>()),
      clock_(services.clock) {
    CommandTable table = make_command_table(services);
    bind_desktop_window_commands(table, windows_);
    router_ = std::make_unique<CommandRouter>(std::move(table));
    state_ = new ShellState(data_dir_, clock_, this);

    // One profile for both pages, kept under the data folder so the theme and what the pages
    // remember survive a restart. The pages are built in: nothing is worth a disk cache, and
    // they set no cookies worth keeping.
    if (data_dir_.isEmpty()) {
        profile_ = new QWebEngineProfile(this);
    } else {
        profile_ = new QWebEngineProfile(QStringLiteral("kuv"), this);
        profile_->setPersistentStoragePath(QDir(data_dir_).filePath(QStringLiteral("web")));
        profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    }
    if (!source_.is_dev()) {
        scheme_handler_ = new EmbeddedPageHandler(this);
        profile_->installUrlSchemeHandler(EMBEDDED_SCHEME, scheme_handler_);
    }

    const QIcon icon = app_icon();
    const RestDelays rest = rest_delays();
    windows_->main = new WebWindow(WindowKind::Main, profile_, source_, *router_, state_, rest);
    windows_->main->setWindowIcon(icon);
    windows_->make_popout = [this, icon, rest] {
        auto* popout = new WebWindow(WindowKind::Popout, profile_, source_, *router_, state_, rest);
        popout->setWindowIcon(icon);
        return popout;
    };
    restore_main_size();
    if (!hidden) windows_->main->show();
}

void KuvApp::restore_main_size() {
    if (data_dir_.isEmpty()) return;
    QSettings settings(QDir(data_dir_).filePath(QStringLiteral("desktop.ini")),
                       QSettings::IniFormat);
    QSize size = settings.value(QStringLiteral("main/size")).toSize();
    if (!size.isValid()) return;
    size = size.expandedTo(MAIN_MIN_SIZE);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableGeometry().size()).expandedTo(MAIN_MIN_SIZE);
    }
    windows_->main->resize(size);
}

void KuvApp::save_main_size() {
    if (data_dir_.isEmpty() || !windows_->main) return;
    const WebWindow* main_window = windows_->main;
    // A maximized or full-screen size is the screen's, not the one the person chose.
    const QSize size = main_window->isMaximized() || main_window->isFullScreen()
                           ? main_window->normalGeometry().size()
                           : main_window->size();
    if (!size.isValid()) return;
    QDir().mkpath(data_dir_);
    QSettings settings(QDir(data_dir_).filePath(QStringLiteral("desktop.ini")),
                       QSettings::IniFormat);
    settings.setValue(QStringLiteral("main/size"), size);
}

KuvApp::~KuvApp() {
    save_main_size();
    // The watch's thread ends before the tray and the router it speaks through.
    delete watch_;
    watch_ = nullptr;
    tray_.reset();
    // Pages go before the profile they were made with; then the router, which waits for any
    // command still running so that no move into the vault is cut off halfway.
    delete windows_->popout.data();
    delete windows_->main.data();
    delete profile_;
    profile_ = nullptr;
    router_.reset();
    // Last: replies of commands still running above may have news for it to write down.
    state_->flush();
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
    tray_ = std::make_unique<TrayController>(windows_, clock_);
    auto installed = tray_->install(app_icon());
    if (!installed) return installed;
    start_watch();
    return {};
}

void KuvApp::start_watch() {
    WatchHooks hooks;
    hooks.show_control_deck = [windows = windows_](const QString& view, const QString& path) {
        if (!windows->main) return;
        windows->main->bring_to_front(true);
        windows->main->bridge()->navigate(view, path);
    };
    hooks.move_to_vault = [this](const std::string& job_path) {
        router_->dispatch("kuv_quarantine_security", Json{{"paths", Json::array({job_path})}},
                          [job_path](CommandResult result) {
                              if (!result)
                                  qWarning("kuv-desktop: %s not moved: %s", job_path.c_str(),
                                           result.error().c_str());
                          });
    };
    hooks.measure_sludge = [this](std::function<void(std::optional<std::uint64_t>)> done) {
        router_->dispatch("kuv_measure_sludge", Json::object(), [done](CommandResult result) {
            const Json* total = result ? &result->json() : nullptr;
            if (total && total->contains("total_bytes_measured") &&
                total->at("total_bytes_measured").is_number_unsigned())
                done(total->at("total_bytes_measured").get<std::uint64_t>());
            else
                done(std::nullopt);
        });
    };
    watch_ = new DesktopWatch(data_dir_, std::move(hooks), this);
    watch_->attach_tray(tray_->icon());
    watch_->start();
}

}  // namespace kuv
