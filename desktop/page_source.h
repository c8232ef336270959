#pragma once

#include <QString>
#include <QUrl>

namespace kuv {

/// Where the two pages come from: the pages embedded in the binary (served through the `kuv`
/// scheme) or, in development mode, the development server on localhost:1420.
class PageSource {
  public:
    static PageSource embedded();
    static PageSource dev_server();

    /// Registers the embedded scheme with the web engine; must run before QApplication exists.
    static void register_scheme();

    /// The URL of a page file such as "index.html".
    QUrl page_url(const QString& file) const;

    /// True for URLs of the app's own origin: same scheme, host and port.
    bool is_app_origin(const QUrl& url) const;

    bool is_dev() const { return dev_; }
    QUrl origin() const { return origin_; }

  private:
    PageSource(QUrl origin, bool dev) : origin_(std::move(origin)), dev_(dev) {}

    QUrl origin_;
    bool dev_;
};

inline constexpr const char* EMBEDDED_SCHEME = "kuv";
inline constexpr const char* EMBEDDED_HOST = "app";
inline constexpr const char* DEV_SERVER_ORIGIN = "http://localhost:1420";

/// Whether a link may leave the app for the default browser: only web, mail and phone addresses.
bool is_external_link_allowed(const QUrl& url);

/// Development mode is asked for with --dev, or with KUV_DEV set to anything but "" or "0".
bool dev_mode_requested(const QStringList& arguments, const QByteArray& env_value);

}  // namespace kuv
