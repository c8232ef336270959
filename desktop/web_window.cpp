#include "desktop/web_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "desktop/bridge.h"
#include "desktop/pages_link.h"
#include "desktop/platform/window_hints.h"
#include "desktop/tray_placement.h"
#include "desktop/web_page.h"

namespace kuv {

namespace {

// QT_LOGGING_RULES="kuv.page.debug=true" shows each page going to rest and waking.
Q_LOGGING_CATEGORY(page_log, "kuv.page", QtWarningMsg)

constexpr std::chrono::seconds RETRY_REST{5};

struct WindowSettings {
    const char* page;
    const char* title;
    QSize size;
};

WindowSettings settings_for(WindowKind kind) {
    if (kind == WindowKind::Main) {
        return {"index.html", "Z.I.Z. \u2014 Control Deck", QSize(960, 700)};
    }
    return {"popout.html", "KUV Systray", QSize(POPOUT_WIDTH, POPOUT_HEIGHT)};
}

QString read_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) qFatal("kuv: resource %s is missing", qPrintable(path));
    return QString::fromUtf8(file.readAll());
}

QString js_string(const QString& text) {
    // A JSON string is a valid JavaScript string literal.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// qwebchannel.js and the shim, run in the page's own world before any page script, in the main
// frame only: frames of other origins never see the channel.
QWebEngineScript bridge_script(WindowKind kind, const PageSource& source) {
    QString shim = read_resource(QStringLiteral(":/kuv_desktop/bridge_shim.js"));
    shim.replace(QStringLiteral("__KUV_WINDOW__"),
                 js_string(QString::fromLatin1(window_label(kind))));
    shim.replace(QStringLiteral("__KUV_VERSION__"),
                 js_string(QCoreApplication::applicationVersion()));
    shim.replace(QStringLiteral("__KUV_ORIGIN__"),
                 js_string(source.origin().toString(QUrl::RemovePath | QUrl::StripTrailingSlash)));
    QWebEngineScript script;
    script.setName(QStringLiteral("kuv-bridge"));
    script.setSourceCode(read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
                         QStringLiteral("\n") + shim);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

}  // namespace

const char* window_label(WindowKind kind) {
    return kind == WindowKind::Main ? "main" : "popout";
}

WebWindow::WebWindow(WindowKind kind, QWebEngineProfile* profile, const PageSource& source,
                     CallPort& port, RestDelays rest, const QUrl& start)
    : QWidget(nullptr), kind_(kind), rest_(rest) {
    startup_mark("pages: window", QString::fromLatin1(window_label(kind)));
    const WindowSettings settings = settings_for(kind);
    setWindowTitle(QString::fromUtf8(settings.title));
    setObjectName(QString::fromLatin1(window_label(kind)));

    if (kind == WindowKind::Main) {
        resize(settings.size);
        setMinimumSize(840, 600);
    } else {
        // Qt::Tool keeps the popout out of the taskbar; frameless and fixed like a menu.
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setFixedSize(settings.size);
        // When the system closes the popout it is gone for the rest of the run.
        setAttribute(Qt::WA_DeleteOnClose);
        // Esc puts a popover away, wherever the focus is inside it.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        escape->setContext(Qt::WindowShortcut);
        connect(escape, &QShortcut::activated, this, &QWidget::hide);
    }

    page_ = new WebPage(profile, source, this);
    page_->scripts().insert(bridge_script(kind, source));

    WebPage* page = page_;
    bridge_ = new Bridge(
        port, QString::fromLatin1(window_label(kind)), [page] { return page->shows_app_page(); },
        this);
    channel_ = new QWebChannel(this);
    channel_->registerObject(QStringLiteral("kuvBridge"), bridge_);
    page_->setWebChannel(channel_);

    // Hidden from the start: the page rests until the window is first shown.
    page_->setVisible(false);
    rest_timer_.setSingleShot(true);
    connect(&rest_timer_, &QTimer::timeout, this, &WebWindow::rest_step);
    connect(page_, &QWebEnginePage::lifecycleStateChanged, this,
            [this](QWebEnginePage::LifecycleState now) {
                static const char* const names[] = {"active", "frozen", "discarded"};
                qCDebug(page_log, "%s %s", window_label(kind_), names[static_cast<int>(now)]);
                if (at_rest()) emit rested();
            });
    connect(bridge_, &Bridge::settled, this, [this] {
        if (!isVisible() && !rest_timer_.isActive()) rest_step();
    });

    connect(page_, &QWebEnginePage::loadStarted, this, [this] {
        startup_mark("pages: load started", QString::fromLatin1(window_label(kind_)));
    });
    connect(page_, &QWebEnginePage::renderProcessPidChanged, this,
            [this](qint64 pid) { startup_mark("pages: renderer", QString::number(pid)); });
    // The benchmark of the time to show reads when a page has its content.
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        startup_mark("pages: loaded", QString::fromLatin1(window_label(kind_)));
        qCDebug(page_log, "%s %s", window_label(kind_), ok ? "loaded" : "failed to load");
    });
    connect(page_, &QWebEnginePage::urlChanged, this, [this, source](const QUrl& url) {
        if (source.is_app_origin(url)) emit view_changed(url);
    });

    if (!start.isEmpty() && source.is_app_origin(start)) {
        page_->load(start);
    } else {
        page_->load_app_page(QString::fromLatin1(settings.page));
    }
    // The engine starts the navigation, and with it the renderer process, from tasks it posts
    // to this thread: run them before the view and the window are built, so the renderer
    // starts meanwhile on another core. Input and the link to the tray wait for the event loop.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::ExcludeSocketNotifiers);
    startup_mark("pages: load on its way", QString::fromLatin1(window_label(kind)));

    view_ = new QWebEngineView(this);
    view_->setPage(page_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    startup_mark("pages: window made", QString::fromLatin1(window_label(kind)));
    rest_timer_.start(rest_.freeze);
}

WebWindow::~WebWindow() {
    // The page must go before the view and the profile it uses.
    view_->setPage(nullptr);
    delete page_;
    page_ = nullptr;
}

void WebWindow::bring_to_front(bool unminimize) {
    if (unminimize && isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    // A window manager may place a window it maps again anew: put it back where the person left
    // it, as long as that place is still on a screen.
    if (!isVisible() && last_place_ && QGuiApplication::screenAt(*last_place_) != nullptr)
        move(*last_place_);
    show();
    raise();
    activateWindow();
}

bool WebWindow::at_rest() const {
    return !isVisible() && page_->lifecycleState() == QWebEnginePage::LifecycleState::Discarded;
}

void WebWindow::showEvent(QShowEvent* event) {
    if (kind_ == WindowKind::Popout) keep_out_of_taskbar(this);
    QWidget::showEvent(event);
    startup_mark("pages: shown", QString::fromLatin1(window_label(kind_)));
    wake();
}

void WebWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (kind_ == WindowKind::Main && !isMinimized()) last_place_ = pos();
    // A minimized window is hidden too, but it stays the person's window: it only stops polling.
    page_->setVisible(false);
    bridge_->set_window_visible(false);
    rest_timer_.start(rest_.freeze);
}

void WebWindow::wake() {
    rest_timer_.stop();
    if (page_->lifecycleState() != QWebEnginePage::LifecycleState::Active) {
        // A discarded page reloads here and catches up once its script is ready.
        page_->setLifecycleState(QWebEnginePage::LifecycleState::Active);
    }
    page_->setVisible(true);
    bridge_->set_resting(false);
    bridge_->set_window_visible(true);
}

void WebWindow::rest_step() {
    if (isVisible()) return;
    // Replies still on their way reach a running page only: wait until the last one is in.
    if (bridge_->pending_calls() > 0) return;
    using State = QWebEnginePage::LifecycleState;
    const State was = page_->lifecycleState();
    if (was == State::Discarded) return;
    page_->setLifecycleState(was == State::Active ? State::Frozen : State::Discarded);
    if (page_->lifecycleState() == was) {
        // Refused, as while developer tools are attached: the page is asked again later.
        rest_timer_.start(RETRY_REST);
        return;
    }
    bridge_->set_resting(true, page_->lifecycleState() == State::Discarded);
    if (page_->lifecycleState() == State::Frozen) rest_timer_.start(rest_.discard);
}

void WebWindow::closeEvent(QCloseEvent* event) {
    if (close_handler_) {
        event->ignore();
        close_handler_();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace kuv
