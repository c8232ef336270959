#include "desktop/web_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "desktop/bridge.h"
#include "desktop/platform/window_hints.h"
#include "desktop/web_page.h"

namespace kuv {

namespace {

struct WindowSettings {
    const char* page;
    const char* title;
    QSize size;
};

WindowSettings settings_for(WindowKind kind) {
    if (kind == WindowKind::Main) {
        return {"index.html", "Z.I.Z. \u2014 Control Deck", QSize(960, 700)};
    }
    return {"popout.html", "KUV Systray", QSize(380, 560)};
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
                     CommandRouter& router)
    : QWidget(nullptr), kind_(kind) {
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
    }

    page_ = new WebPage(profile, source, this);
    page_->scripts().insert(bridge_script(kind, source));

    WebPage* page = page_;
    bridge_ = new Bridge(
        router, [page] { return page->shows_app_page(); }, this);
    channel_ = new QWebChannel(this);
    channel_->registerObject(QStringLiteral("kuvBridge"), bridge_);
    page_->setWebChannel(channel_);

    view_ = new QWebEngineView(this);
    view_->setPage(page_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    page_->load_app_page(QString::fromLatin1(settings.page));
}

WebWindow::~WebWindow() {
    // The page must go before the view and the profile it uses.
    view_->setPage(nullptr);
    delete page_;
    page_ = nullptr;
}

void WebWindow::bring_to_front(bool unminimize) {
    if (unminimize && isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void WebWindow::showEvent(QShowEvent* event) {
    if (kind_ == WindowKind::Popout) keep_out_of_taskbar(this);
    QWidget::showEvent(event);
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
