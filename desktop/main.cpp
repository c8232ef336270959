#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/commands/services.h"
#include "desktop/app_icon.h"
#include "desktop/kuv_app.h"
#include "kuv_version.h"

namespace {

// The tray draws no GL: without GL in use, the X11 platform need not load a GL driver either
// (Mesa's software one alone maps about 30 MiB of LLVM). The pages process decides the same for
// itself; setting QT_QUICK_BACKEND keeps GL in play for both.
void prepare_environment() {
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") &&
        qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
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
    prepare_environment();

    kuv::set_application_identity();
    QApplication app(argc, argv);
    // Closing windows never ends the app: only the tray's quit does.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(kuv::app_icon());

    // The pages process reads KUV_DEV itself; --dev is handed on.
    const QStringList arguments = QApplication::arguments();
    QStringList pages_arguments;
    if (arguments.contains(QStringLiteral("--dev"))) pages_arguments << QStringLiteral("--dev");
    int code = 0;
    try {
        kuv::KuvApp kuv_app(kuv::Services{}, pages_arguments,
                            arguments.contains(QStringLiteral("--hidden")));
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
