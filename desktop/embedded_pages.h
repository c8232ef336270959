#pragma once

#include <QByteArray>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

namespace kuv {

/// The MIME type a page asset is served with, from its file name; unknown kinds are bytes.
QByteArray mime_type_for(const QString& path);

/// The Content-Security-Policy every embedded page is served with. The pages show names read from
/// disk and hold a bridge that moves folders, so nothing but their own files may run: no inline
/// script, no eval, no plugin, no <base>, no framing, requests only to the app's origin. The
/// development server sends the same rules for its origin (ui/vite.config.ts).
inline constexpr const char* EMBEDDED_PAGE_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

/// The content type the handler replies with for a page asset. Qt before 6.6 has no way to add a
/// response header to a job, but writes the content type into the response's header block as it
/// stands; an HTML page's type therefore carries the policy header after its charset. The pages
/// declare their encoding themselves (<meta charset>), which the engine reads when the charset
/// given here is not one it knows.
QByteArray reply_content_type(const QString& path);

/// Serves the pages compiled into the binary (the built UI, or the fallback pages when no UI was
/// built) for the app's own scheme. Only GET of existing files; everything else fails.
class EmbeddedPageHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob* job) override;

    /// The resource path for a URL path, or an empty string when it leaves the page folder.
    static QString resource_path(const QString& url_path);
};

}  // namespace kuv
