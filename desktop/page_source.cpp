#include "desktop/page_source.h"

#include <QStringList>
#include <QWebEngineUrlScheme>

namespace kuv {

PageSource PageSource::embedded() {
    QUrl origin;
    origin.setScheme(QString::fromLatin1(EMBEDDED_SCHEME));
    origin.setHost(QString::fromLatin1(EMBEDDED_HOST));
    return PageSource(origin, false);
}

PageSource PageSource::dev_server() {
    return PageSource(QUrl(QString::fromLatin1(DEV_SERVER_ORIGIN)), true);
}

void PageSource::register_scheme() {
    QWebEngineUrlScheme scheme(EMBEDDED_SCHEME);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure so the pages count as a secure context; CORS so module scripts of the pages' own
    // assets load as they do from a web server.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl PageSource::page_url(const QString& file) const {
    QUrl url = origin_;
    url.setPath(QStringLiteral("/") + file);
    return url;
}

bool PageSource::is_app_origin(const QUrl& url) const {
    // Scheme and host compare case-insensitively; QUrl lower-cases both when parsing.
    return url.isValid() && url.scheme() == origin_.scheme() && url.host() == origin_.host() &&
           url.port(-1) == origin_.port(-1) && url.userInfo().isEmpty();
}

bool is_external_link_allowed(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        return !url.host().isEmpty();
    }
    return scheme == QLatin1String("mailto") || scheme == QLatin1String("tel");
}

bool dev_mode_requested(const QStringList& arguments, const QByteArray& env_value) {
    if (arguments.contains(QStringLiteral("--dev"))) return true;
    return !env_value.isEmpty() && env_value != "0";
}

}  // namespace kuv
