#pragma once

#include <QUrl>
#include <QWebEnginePage>

#include "desktop/page_source.h"

class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;

namespace kuv {

/// A page of the app. It keeps to the app's own origin: navigation elsewhere is refused, links
/// meant for a new window (or clicked with Ctrl or Shift) go to the default browser when they are
/// web, mail or phone addresses, and a page that cannot load is replaced by a plain message.
class WebPage : public QWebEnginePage {
    Q_OBJECT
  public:
    WebPage(QWebEngineProfile* profile, PageSource source, QObject* parent = nullptr);

    /// Loads the app page `file` (e.g. "index.html").
    void load_app_page(const QString& file);

    /// True while the main frame shows a page of the app's origin.
    bool shows_app_page() const;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

  private:
    void on_new_window_requested(QWebEngineNewWindowRequest& request);
    void on_loading_changed(const QWebEngineLoadingInfo& info);

    PageSource source_;
    bool showing_error_ = false;
};

/// The message page shown when an app page cannot be loaded.
QString load_error_html(const QUrl& url, bool dev_server);

}  // namespace kuv
