#include <gtest/gtest.h>

#include <QStringList>
#include <QUrl>
#include <vector>

#include "desktop/embedded_pages.h"
#include "desktop/page_source.h"

namespace kuv {
namespace {

TEST(PageSource, OnlyTheAppsOwnOriginCounts) {
    const PageSource embedded = PageSource::embedded();
    const PageSource dev = PageSource::dev_server();
    EXPECT_EQ(embedded.page_url(QStringLiteral("index.html")),
              QUrl(QStringLiteral("kuv://app/index.html")));
    EXPECT_EQ(dev.page_url(QStringLiteral("popout.html")),
              QUrl(QStringLiteral("http://localhost:1420/popout.html")));

    struct Case {
        const char* url;
        bool embedded_origin;
        bool dev_origin;
    };
    const std::vector<Case> cases = {
        {"kuv://app/index.html", true, false},
        {"KUV://APP/assets/x.js?v=1#top", true, false},
        {"kuv://other/index.html", false, false},
        {"http://localhost:1420/index.html", false, true},
        {"http://localhost:1421/index.html", false, false},
        {"https://localhost:1420/index.html", false, false},
        {"http://127.0.0.1:1420/index.html", false, false},
        {"http://localhost/index.html", false, false},
        {"http://localhost:1420@evil.example/index.html", false, false},
        {"http://user@localhost:1420/index.html", false, false},
        {"about:blank", false, false},
        {"data:text/html,hi", false, false},
        {"file:///index.html", false, false},
    };
    for (const auto& c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(embedded.is_app_origin(url), c.embedded_origin) << c.url;
        EXPECT_EQ(dev.is_app_origin(url), c.dev_origin) << c.url;
    }
}

TEST(ExternalLinks, OnlyWebMailAndPhoneAddressesLeaveTheApp) {
    for (const char* allowed : {"http://example.com/", "https://example.com/a?b#c",
                                "mailto:someone@example.com", "tel:+4712345678"}) {
        EXPECT_TRUE(is_external_link_allowed(QUrl(QString::fromLatin1(allowed)))) << allowed;
    }
    for (const char* refused :
         {"file:///etc/passwd", "javascript:alert(1)", "kuv://app/x", "ftp://example.com/",
          "data:text/html,x", "smb://host/share", "http:///nohost", ""}) {
        EXPECT_FALSE(is_external_link_allowed(QUrl(QString::fromLatin1(refused)))) << refused;
    }
}

TEST(DevMode, FlagOrEnvironmentTurnsItOn) {
    const QStringList plain{QStringLiteral("kuv-desktop")};
    const QStringList flagged{QStringLiteral("kuv-desktop"), QStringLiteral("--dev")};
    EXPECT_FALSE(dev_mode_requested(plain, QByteArray()));
    EXPECT_FALSE(dev_mode_requested(plain, QByteArray("0")));
    EXPECT_TRUE(dev_mode_requested(plain, QByteArray("1")));
    EXPECT_TRUE(dev_mode_requested(flagged, QByteArray()));
}

TEST(EmbeddedPages, PathsNeverLeaveThePageFolder) {
    struct Case {
        const char* url_path;
        const char* resource;
    };
    const std::vector<Case> cases = {
        {"/index.html", ":/kuv_pages/index.html"},
        {"/", ":/kuv_pages/index.html"},
        {"/assets/./app.js", ":/kuv_pages/assets/app.js"},
        {"//assets//app.js", ":/kuv_pages/assets/app.js"},
        {"/../kuv_desktop/bridge_shim.js", ""},
        {"/assets/../../x", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmbeddedPageHandler::resource_path(QString::fromLatin1(c.url_path)),
                  QString::fromLatin1(c.resource))
            << c.url_path;
    }
    EXPECT_EQ(mime_type_for(QStringLiteral("a/b.JS")), QByteArray("text/javascript"));
    EXPECT_EQ(mime_type_for(QStringLiteral("index.html")), QByteArray("text/html"));
    EXPECT_EQ(mime_type_for(QStringLiteral("blob")), QByteArray("application/octet-stream"));
}

}  // namespace
}  // namespace kuv
