#pragma once

#include <QPoint>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace kuv {

class Bridge;
class CallPort;
class PageSource;
class WebPage;

/// The two windows of the app and their fixed settings.
enum class WindowKind { Main, Popout };

/// Label the pages see in `window.__KUV__.window`: "main" or "popout".
const char* window_label(WindowKind kind);

/// How long a hidden window's page keeps running (to finish what it was doing) before it is
/// frozen, and how long it stays frozen before it is discarded to give its memory back.
struct RestDelays {
    std::chrono::milliseconds freeze{1000};
    std::chrono::milliseconds discard{std::chrono::minutes(5)};
};

/// A top-level window showing one app page, with its own page, web channel and bridge.
///
/// While the window is hidden its page rests: it hears that it is hidden at once, is frozen
/// (no script runs) once its commands have replied, and is discarded later; showing the window
/// wakes it, reloading a discarded page, which then catches up from the shell's state.
class WebWindow : public QWidget {
    Q_OBJECT
  public:
    /// `start`: the address of the app page to show first (the view it showed before the pages
    /// process last ended); empty for the window's own page.
    WebWindow(WindowKind kind, QWebEngineProfile* profile, const PageSource& source, CallPort& port,
              RestDelays rest = {}, const QUrl& start = {});
    ~WebWindow() override;

    WindowKind kind() const { return kind_; }
    WebPage* page() const { return page_; }
    Bridge* bridge() const { return bridge_; }

    /// What a close request on the main window does instead of closing. The popout has none:
    /// when the system closes it, it is gone for the rest of the run.
    void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

    /// Shows the window, restores it when minimized and gives it the keyboard focus.
    void bring_to_front(bool unminimize);

    /// Hidden, and its page discarded: the window needs nothing of the web engine now.
    bool at_rest() const;

  signals:
    /// The window came to rest (see `at_rest`).
    void rested();
    /// The page shows another address of the app (a view of its own).
    void view_changed(const QUrl& url);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void wake();
    void rest_step();

    WindowKind kind_;
    WebPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QWebChannel* channel_ = nullptr;
    Bridge* bridge_ = nullptr;
    std::function<void()> close_handler_;
    RestDelays rest_;
    QTimer rest_timer_;
    /// Where the main window was when it was last hidden: shown again, it comes back there.
    std::optional<QPoint> last_place_;
};

}  // namespace kuv
