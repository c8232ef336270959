#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QStringList>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/commands/services.h"
#include "desktop/kuv_app.h"
#include "desktop/page_source.h"
#include "kuv_version.h"

namespace {

// The web engine's sandbox cannot start for root; only then is it switched off, never for a
// normal user.
void prepare_web_engine_environment() {
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const auto add_flag = [&flags](const QByteArray& flag) {
        if (flags.contains(flag)) return;
        flags += flags.isEmpty() ? flag : " " + flag;
    };
    // Both pages come from one site: one renderer process serves them both.
    add_flag("--process-per-site");
    // The pages are a light dashboard that software compositing draws without effort, while a
    // GL context costs the resident app its driver: measured under Xvfb (llvmpipe), 262 MiB PSS
    // with GL against 210 MiB without. Setting QT_QUICK_BACKEND yourself keeps GL in play.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        qputenv("QT_QUICK_BACKEND", "software");
        add_flag("--disable-gpu");
        // Without GL in use, the X11 platform need not load a GL driver either: Mesa's
        // software one alone maps about 30 MiB of LLVM into the app (173 MiB PSS against 210).
        if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) {
            qputenv("QT_XCB_GL_INTEGRATION", "none");
        }
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

bool has_display() {
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty() ||
           !qgetenv("QT_QPA_PLATFORM").isEmpty();
}

constexpr const char* USAGE =
    "Usage: kuv-desktop [--dev] [--hidden]\n"
    "The Z.I.Z. Desktop Janitor & Sentinel in the system tray, with its Control Deck window.\n"
    "\n"
    "  --dev      load the pages from the development server at http://localhost:1420\n"
    "  --hidden   start as a tray icon only, as the login entry does; the Control Deck opens\n"
    "             from the tray\n"
    "  --version  print the version and exit\n"
    "  --help     print this help and exit\n"
    "\n"
    "Without a display, use the command line: kuv --help\n";

// Answered before anything needs a display, so both work over SSH and in scripts.
int answer_info_option(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kuv-desktop %s\n", KUV_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int code = answer_info_option(argc, argv); code >= 0) return code;
    if (!has_display()) {
        std::fputs(
            "kuv-desktop: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
            "Start it from a desktop session, or use the command line: kuv --help\n",
            stderr);
        return 1;
    }
    prepare_web_engine_environment();
    kuv::PageSource::register_scheme();

    QApplication::setApplicationName(QStringLiteral("KUV"));
    QApplication::setApplicationVersion(QStringLiteral(KUV_VERSION));
    QApplication::setOrganizationName(QStringLiteral("halvard"));
    QApplication::setDesktopFileName(QStringLiteral("com.halvard.kuv"));
    QApplication app(argc, argv);
    // Closing windows never ends the app: only the tray's quit does.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(kuv::app_icon());

    const bool dev = kuv::dev_mode_requested(QApplication::arguments(), qgetenv("KUV_DEV"));
    int code = 0;
    try {
        kuv::KuvApp kuv_app(dev ? kuv::PageSource::dev_server() : kuv::PageSource::embedded(),
                            kuv::Services{},
                            QApplication::arguments().contains(QStringLiteral("--hidden")));
        if (auto ok = kuv_app.setup(); !ok) {
            std::fprintf(stderr, "kuv-desktop: setting up the application failed: %s\n",
                         ok.error().c_str());
            return 1;
        }
        code = QApplication::exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kuv-desktop: running the application failed: %s\n", e.what());
        return 1;
    }
    return code;
}
