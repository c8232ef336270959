#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <cstdint>
#include <map>

#include "core/support/json.h"
#include "desktop/bridge.h"
#include "desktop/page_source.h"

class QWebEngineProfile;

namespace kuv {

class EmbeddedPageHandler;
class PagesLink;
class WebWindow;
enum class WindowKind;

/// The pages process (`kuv-pages`): the web profile, the Control Deck and the popout, started by
/// the tray process when a window is to be shown. It shows and hides the windows the tray asks
/// for, sends every command a page calls to the tray and hands back its replies and the shell's
/// events. Once every window it made is hidden and its page discarded, it tells the tray, which
/// ends it: the web engine holds nothing while no window needs it.
class PagesApp : public QObject, public CallPort {
    Q_OBJECT
  public:
    /// `link_fd`: this process's end of the socket pair the tray made for it.
    PagesApp(PageSource source, int link_fd);
    ~PagesApp() override;

    void call(const QString& window, const QString& call_id, const QString& name,
              const QString& args_json, bool tracked) override;
    void cancel(const QString& window, const QString& call_id) override;
    void watch_process(std::uint32_t pid) override;
    QString scan_event() const override { return scan_event_; }

  private:
    void handle(const Json& message);
    WebWindow* main_window();
    /// The popout, made now if it never was; null once the system closed it.
    WebWindow* popout_window();
    WebWindow* window_for(const std::string& label) const;
    WebWindow* make_window(WindowKind kind);
    void toggle_popout(int x, int y);
    void check_rest();
    void restore_main_size();
    void save_main_size();

    PageSource source_;
    QString data_dir_;
    PagesLink* link_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    EmbeddedPageHandler* scheme_handler_ = nullptr;
    QPointer<WebWindow> main_;
    QPointer<WebWindow> popout_;
    bool popout_made_ = false;
    QString scan_event_;
    std::map<std::string, QUrl> views_;
    std::int64_t last_seq_ = 0;
    bool rest_reported_ = false;
    /// A window is being made: the engine's tasks run meanwhile, and nothing rests.
    bool making_window_ = false;
    /// Runs while a process started ahead of a show waits for its first order.
    QTimer first_order_wait_;
};

}  // namespace kuv
