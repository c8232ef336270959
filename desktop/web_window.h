#pragma once

#include <QWidget>
#include <functional>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace kuv {

class Bridge;
class CommandRouter;
class PageSource;
class WebPage;

/// The two windows of the app and their fixed settings.
enum class WindowKind { Main, Popout };

/// Label the pages see in `window.__KUV__.window`: "main" or "popout".
const char* window_label(WindowKind kind);

/// A top-level window showing one app page, with its own page, web channel and bridge.
class WebWindow : public QWidget {
    Q_OBJECT
  public:
    WebWindow(WindowKind kind, QWebEngineProfile* profile, const PageSource& source,
              CommandRouter& router);
    ~WebWindow() override;

    WindowKind kind() const { return kind_; }
    WebPage* page() const { return page_; }

    /// What a close request on the main window does instead of closing. The popout has none:
    /// when the system closes it, it is gone for the rest of the run.
    void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

    /// Shows the window, restores it when minimized and gives it the keyboard focus.
    void bring_to_front(bool unminimize);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    WindowKind kind_;
    WebPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QWebChannel* channel_ = nullptr;
    Bridge* bridge_ = nullptr;
    std::function<void()> close_handler_;
};

}  // namespace kuv
