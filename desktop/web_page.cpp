#include "desktop/web_page.h"

#include <QDesktopServices>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

namespace kuv {

namespace {

void open_in_default_browser(const QUrl& url) {
    if (!is_external_link_allowed(url)) return;
    if (!QDesktopServices::openUrl(url)) {
        qWarning("kuv: could not open %s in the default browser", qPrintable(url.toString()));
    }
}

}  // namespace

QString load_error_html(const QUrl& url, bool dev_server) {
    const QString target = url.toString().toHtmlEscaped();
    const QString hint =
        dev_server
            ? QStringLiteral(
                  "The development server does not answer on port 1420. Start it (for example "
                  "<code>npm run dev</code> in <code>ui/</code>), then retry, or start KUV "
                  "without <code>--dev</code> and <code>KUV_DEV</code> to use the built pages.")
            : QStringLiteral(
                  "This page is missing from the pages built into KUV. Rebuild the pages and "
                  "the application.");
    return QStringLiteral(
               "<!doctype html><html><head><meta charset=\"utf-8\"><title>KUV</title>"
               "<style>body{font:15px system-ui,sans-serif;background:#10161d;color:#dde5ec;"
               "margin:0;display:flex;align-items:center;justify-content:center;height:100vh}"
               "main{max-width:34em;padding:24px}h1{font-size:20px;margin:0 0 12px}"
               "code{background:#1f2a35;padding:1px 4px;border-radius:3px}"
               "a{color:#5cc8b0}</style></head><body><main>"
               "<h1>KUV could not load this page</h1>"
               "<p><code>%1</code></p><p>%2</p><p><a href=\"%1\">Retry</a></p>"
               "</main></body></html>")
        .arg(target, hint);
}

WebPage::WebPage(QWebEngineProfile* profile, PageSource source, QObject* parent)
    : QWebEnginePage(profile, parent), source_(std::move(source)) {
    // Our own message replaces the engine's error page, which has no hint about the cause.
    settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    connect(this, &QWebEnginePage::newWindowRequested, this, &WebPage::on_new_window_requested);
    connect(this, &QWebEnginePage::loadingChanged, this, &WebPage::on_loading_changed);
    // Window moves, resizes and closes requested by scripts are left unanswered on purpose:
    // pages change windows only through close_popout and open_dashboard.
}

void WebPage::load_app_page(const QString& file) {
    load(source_.page_url(file));
}

bool WebPage::shows_app_page() const {
    return source_.is_app_origin(url());
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (source_.is_app_origin(url)) return true;
    if (showing_error_ && is_main_frame && url.scheme() == QLatin1String("data")) {
        showing_error_ = false;  // our own message page, loaded through setHtml
        return true;
    }
    if (!is_main_frame && (url.scheme() == QLatin1String("about"))) return true;
    // Leaving the app's origin would leave the bridge behind with a foreign page. A link the
    // user clicked still does what they meant: it opens in the default browser.
    if (type == NavigationTypeLinkClicked && is_main_frame) open_in_default_browser(url);
    return false;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) {
    return nullptr;
}

void WebPage::on_new_window_requested(QWebEngineNewWindowRequest& request) {
    // Links with target "_blank" and Ctrl/Shift clicks land here; they never open a window of
    // ours, and only a user's click reaches the browser.
    if (request.isUserInitiated()) open_in_default_browser(request.requestedUrl());
}

void WebPage::on_loading_changed(const QWebEngineLoadingInfo& info) {
    // Only a failed load of an app page gets the message; refused navigations to other origins
    // and loads cancelled by a newer one are not failures of the app.
    constexpr int ERR_ABORTED = -3;  // net_error_list.h
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
    if (!source_.is_app_origin(info.url())) return;
    if (info.errorDomain() == QWebEngineLoadingInfo::InternalErrorDomain &&
        info.errorCode() == ERR_ABORTED) {
        return;
    }
    showing_error_ = true;
    setHtml(load_error_html(info.url(), source_.is_dev()), QUrl(QStringLiteral("about:blank")));
}

}  // namespace kuv
