#pragma once

#include <QByteArray>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

namespace kuv {

/// The MIME type a page asset is served with, from its file name; unknown kinds are bytes.
QByteArray mime_type_for(const QString& path);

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
