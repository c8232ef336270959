#include "desktop/pages_app.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QWebEngineProfile>
#include <algorithm>
#include <cstdint>

#include "desktop/app_icon.h"
#include "desktop/embedded_pages.h"
#include "desktop/pages_link.h"
#include "desktop/web_page.h"
#include "desktop/web_window.h"

namespace kuv {

namespace {

const QSize MAIN_MIN_SIZE(840, 600);

/// How long a pages process started ahead of need (the tray's menu opened, the pointer on the
/// icon) waits for an order to show something before it reports rest and is ended; never longer
/// than a hidden page waits to be discarded.
constexpr std::chrono::milliseconds FIRST_ORDER_WAIT{15000};

/// KUV_DISCARD_HIDDEN_AFTER (seconds) shortens how long a hidden page stays frozen before it
/// is discarded; the benchmark of the resting app and the tests use it.
RestDelays rest_delays() {
    RestDelays delays;
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KUV_DISCARD_HIDDEN_AFTER", &ok);
    if (ok && seconds >= 0) delays.discard = std::chrono::seconds(seconds);
    return delays;
}

std::string text_of(const Json& message, const char* key) {
    const auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int int_of(const Json& message, const char* key) {
    const auto it = message.find(key);
    return it != message.end() && it->is_number_integer() ? it->get<int>() : 0;
}

}  // namespace

PagesApp::PagesApp(PageSource source, int link_fd)
    : source_(std::move(source)), data_dir_(app_data_folder()) {
    link_ = new PagesLink(link_fd, this);
    connect(link_, &PagesLink::received, this, &PagesApp::handle);
    // Without the tray there is nobody to serve: the pages go with it.
    connect(link_, &PagesLink::closed, this, [] { QCoreApplication::exit(0); });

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
    startup_mark("pages: profile made");

    first_order_wait_.setSingleShot(true);
    first_order_wait_.setInterval(
        std::min(FIRST_ORDER_WAIT,
                 std::chrono::duration_cast<std::chrono::milliseconds>(rest_delays().discard)));
    connect(&first_order_wait_, &QTimer::timeout, this, &PagesApp::check_rest);
    first_order_wait_.start();
    // The order that started this process is already on the link: its window is made before
    // the event loop runs the engine's own start-up work, so the page's load goes first.
    link_->read_waiting();
}

PagesApp::~PagesApp() {
    save_main_size();
    link_->flush();
    // Pages go before the profile they were made with.
    delete popout_.data();
    delete main_.data();
    delete profile_;
    profile_ = nullptr;
}

void PagesApp::call(const QString& window, const QString& call_id, const QString& name,
                    const QString& args_json, bool tracked) {
    link_->send({{"t", "call"},
                 {"window", window.toStdString()},
                 {"id", call_id.toStdString()},
                 {"name", name.toStdString()},
                 {"args", args_json.toStdString()},
                 {"tracked", tracked}});
}

void PagesApp::cancel(const QString& window, const QString& call_id) {
    link_->send({{"t", "cancel"}, {"window", window.toStdString()}, {"id", call_id.toStdString()}});
}

void PagesApp::watch_process(std::uint32_t pid) {
    link_->send({{"t", "watch_process"}, {"pid", pid}});
}

void PagesApp::handle(const Json& message) {
    const std::string type = text_of(message, "t");
    startup_mark("pages: message", QString::fromStdString(type));
    if (const auto seq = message.find("seq"); seq != message.end() && seq->is_number_integer()) {
        // An order to show something: whatever rest was reported before is over.
        last_seq_ = seq->get<std::int64_t>();
        rest_reported_ = false;
    }
    if (type == "init") {
        if (const auto scan = message.find("scan"); scan != message.end() && scan->is_string())
            scan_event_ = QString::fromStdString(scan->get<std::string>());
        if (const auto views = message.find("views"); views != message.end() && views->is_object())
            for (const auto& [label, url] : views->items())
                if (url.is_string()) views_[label] = QUrl(QString::fromStdString(url));
    } else if (type == "show") {
        const bool unminimize = message.value("unminimize", false);
        WebWindow* window =
            text_of(message, "window") == "popout" ? popout_window() : main_window();
        if (window) window->bring_to_front(unminimize);
        if (const std::string view = text_of(message, "view"); window && !view.empty())
            window->bridge()->navigate(
                QString::fromStdString(view), QString::fromStdString(text_of(message, "path")),
                static_cast<std::uint32_t>(std::max(0, int_of(message, "pid"))));
    } else if (type == "toggle_popout") {
        toggle_popout(int_of(message, "x"), int_of(message, "y"));
    } else if (type == "hide_popout") {
        if (popout_) popout_->hide();
    } else if (type == "reply") {
        if (WebWindow* window = window_for(text_of(message, "window")))
            window->bridge()->deliver(QString::fromStdString(text_of(message, "id")),
                                      message.value("ok", false),
                                      QString::fromStdString(text_of(message, "payload")));
    } else if (type == "progress") {
        if (WebWindow* window = window_for(text_of(message, "window")))
            window->bridge()->deliver_progress(QString::fromStdString(text_of(message, "id")),
                                               QString::fromStdString(text_of(message, "json")));
    } else if (type == "event") {
        const QString json = QString::fromStdString(text_of(message, "json"));
        if (json.startsWith(QStringLiteral(R"({"type":"scan")"))) scan_event_ = json;
        for (WebWindow* window : {main_.data(), popout_.data()})
            if (window) window->bridge()->post(json);
    } else if (type == "quit") {
        QCoreApplication::exit(0);
    }
}

WebWindow* PagesApp::window_for(const std::string& label) const {
    if (label == window_label(WindowKind::Main)) return main_;
    if (label == window_label(WindowKind::Popout)) return popout_;
    return nullptr;
}

WebWindow* PagesApp::make_window(WindowKind kind) {
    const std::string label = window_label(kind);
    const auto view = views_.find(label);
    making_window_ = true;
    auto* window = new WebWindow(kind, profile_, source_, *this, rest_delays(),
                                 view != views_.end() ? view->second : QUrl());
    making_window_ = false;
    window->setWindowIcon(app_icon());
    connect(window, &WebWindow::rested, this, &PagesApp::check_rest);
    connect(window, &QObject::destroyed, this, &PagesApp::check_rest, Qt::QueuedConnection);
    connect(window, &WebWindow::view_changed, this, [this, label](const QUrl& url) {
        views_[label] = url;
        link_->send({{"t", "view"}, {"window", label}, {"url", url.toString().toStdString()}});
    });
    return window;
}

WebWindow* PagesApp::main_window() {
    if (main_) return main_;
    main_ = make_window(WindowKind::Main);
    restore_main_size();
    QPointer<WebWindow> guard(main_);
    main_->set_close_handler([this, guard] {
        if (!guard) return;
        save_main_size();
        // Without a tray, a hidden window could not be found again: minimize it instead.
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            guard->hide();
        } else {
            guard->showMinimized();
        }
    });
    return main_;
}

WebWindow* PagesApp::popout_window() {
    if (!popout_made_) {
        popout_made_ = true;
        popout_ = make_window(WindowKind::Popout);
    }
    return popout_;
}

void PagesApp::toggle_popout(int x, int y) {
    WebWindow* popout = popout_window();
    if (popout == nullptr) {
        // The system closed the popout for good; the click leads to the main window instead.
        main_window()->bring_to_front(false);
        return;
    }
    if (popout->isVisible()) {
        popout->hide();
        return;
    }
    popout->move(x, y);
    popout->show();
    popout->raise();
    popout->activateWindow();
}

void PagesApp::check_rest() {
    if (rest_reported_ || making_window_) return;
    // Started ahead of a show that has not come (yet): no window was ever made.
    if (!main_ && !popout_made_ && first_order_wait_.isActive()) return;
    for (WebWindow* window : {main_.data(), popout_.data()})
        if (window && !window->at_rest()) return;
    rest_reported_ = true;
    link_->send({{"t", "resting"}, {"seq", last_seq_}});
}

void PagesApp::restore_main_size() {
    if (data_dir_.isEmpty()) return;
    QSettings settings(QDir(data_dir_).filePath(QStringLiteral("desktop.ini")),
                       QSettings::IniFormat);
    QSize size = settings.value(QStringLiteral("main/size")).toSize();
    if (!size.isValid()) return;
    size = size.expandedTo(MAIN_MIN_SIZE);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableGeometry().size()).expandedTo(MAIN_MIN_SIZE);
    }
    main_->resize(size);
    // Back where it was, while that place is on a screen still.
    const QPoint place = settings.value(QStringLiteral("main/place")).toPoint();
    if (settings.contains(QStringLiteral("main/place")) &&
        QGuiApplication::screenAt(place) != nullptr)
        main_->move(place);
}

void PagesApp::save_main_size() {
    if (data_dir_.isEmpty() || !main_) return;
    const WebWindow* main_window = main_;
    // A maximized or full-screen size is the screen's, not the one the person chose.
    const QSize size = main_window->isMaximized() || main_window->isFullScreen()
                           ? main_window->normalGeometry().size()
                           : main_window->size();
    if (!size.isValid()) return;
    QDir().mkpath(data_dir_);
    QSettings settings(QDir(data_dir_).filePath(QStringLiteral("desktop.ini")),
                       QSettings::IniFormat);
    settings.setValue(QStringLiteral("main/size"), size);
    if (!main_window->isMaximized() && !main_window->isFullScreen())
        settings.setValue(QStringLiteral("main/place"), main_window->pos());
}

}  // namespace kuv
