/*
 * Serves the pages built into the program to the web engine. requestStarted accepts only GET
 * requests for the embedded host, has resource_path map the URL to a resource name, and replies
 * with the opened file and a type taken from its suffix. HTML pages also carry the content
 * security policy, as a response header from Qt 6.6 on and inside the content type before that.
 */
#include "desktop/embedded_pages.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

#include "desktop/page_source.h"

namespace kuv {

namespace {

constexpr const char* PAGE_ROOT = ":/kuv_pages";

}  // namespace

QByteArray mime_type_for(const QString& path) {
    static const struct {
        const char* suffix;
        const char* mime;
    } types[] = {
        {"html", "text/html"},       {"htm", "text/html"},  {"js", "text/javascript"},
        {"mjs", "text/javascript"},  {"css", "text/css"},   {"json", "application/json"},
        {"svg", "image/svg+xml"},    {"png", "image/png"},  {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},      {"gif", "image/gif"},  {"webp", "image/webp"},
        {"ico", "image/x-icon"},     {"woff", "font/woff"}, {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},         {"otf", "font/otf"},   {"wasm", "application/wasm"},
        {"map", "application/json"}, {"txt", "text/plain"},
    };
    // Only the text after the last dot counts, in lower case: "app.min.JS" is looked up as "js".
    // Unknown or absent suffixes fall through to the generic binary type.
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const auto& t : types) {
        if (suffix == QLatin1String(t.suffix)) return QByteArray(t.mime);
    }
    return QByteArrayLiteral("application/octet-stream");
}

QByteArray reply_content_type(const QString& path) {
    QByteArray type = mime_type_for(path);
    if (type != "text/html") return type;
    // For HTML, the policy follows the type after a line break, because this form has only the
    // content type to carry it.
    return type + "; charset=utf-8\nContent-Security-Policy: " + EMBEDDED_PAGE_POLICY;
}

// "/a//./b.js" becomes ":/kuv_pages/a/b.js" and "/" becomes the index page. A path with ".."
// anywhere gives an empty result, even "/a/../b", which the caller reports as not found.
QString EmbeddedPageHandler::resource_path(const QString& url_path) {
    // Resolve dot segments ourselves so "/../x" can never name a resource outside the pages.
    QStringList parts;
    for (const QString& part : url_path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) return {};
        parts << part;
    }
    if (parts.isEmpty()) parts << QStringLiteral("index.html");
    return QString::fromLatin1(PAGE_ROOT) + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

void EmbeddedPageHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (job->requestMethod() != "GET" || url.host() != QLatin1String(EMBEDDED_HOST)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Decoded fully before it is split, so an encoded "%2e%2e" is seen as ".." too.
    const QString path = resource_path(url.path(QUrl::FullyDecoded));
    auto file = std::make_unique<QFile>(path);
    // A folder inside the resources exists but is not a file, so it also ends as not found.
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file->open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The engine reads the device lazily, so it must live as long as the job does.
    QFile* device = file.release();
    // As a child of the job, the file is deleted along with it.
    device->setParent(job);
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    if (mime_type_for(path) == "text/html") {
        job->setAdditionalResponseHeaders(
            {{QByteArrayLiteral("Content-Security-Policy"), QByteArray(EMBEDDED_PAGE_POLICY)}});
    }
    job->reply(mime_type_for(path), device);
#else
    job->reply(reply_content_type(path), device);
#endif
}

}  // namespace kuv
