// kuv-pages: the Control Deck and the popout, started by kuv-desktop when a window is to be
// shown and ended by it when both rest. Not meant to be started by hand.
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QStringList>
#include <cstdio>
#include <exception>

#include "desktop/app_icon.h"
#include "desktop/page_source.h"
#include "desktop/pages_app.h"
#include "desktop/pages_link.h"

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
    // The engine starts a second zygote for helpers that run without a sandbox; ours would
    // start none there (the network service and the GPU run in this process), but bringing it
    // up costs every first show a process start and about 10 MiB while the pages run. Such a
    // helper, should one be needed, is started on its own instead. The renderer's zygote and
    // its sandbox stay as they are.
    add_flag("--no-unsandboxed-zygote");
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

/// The descriptor after --link-fd, or -1.
int link_fd(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) != "--link-fd") continue;
        bool ok = false;
        const int fd = QByteArray(argv[i + 1]).toInt(&ok);
        return ok && fd > 2 ? fd : -1;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    kuv::startup_mark("pages: main");
    const int fd = link_fd(argc, argv);
    if (fd < 0) {
        std::fputs("kuv-pages: this program is started by kuv-desktop; start that instead\n",
                   stderr);
        return 2;
    }
    prepare_web_engine_environment();
    kuv::PageSource::register_scheme();

    kuv::set_application_identity();
    QApplication app(argc, argv);
    // Hidden windows never end the process: the tray does, or its going away.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(kuv::app_icon());
    kuv::startup_mark("pages: application made");

    const bool dev = kuv::dev_mode_requested(QApplication::arguments(), qgetenv("KUV_DEV"));
    try {
        kuv::PagesApp pages(dev ? kuv::PageSource::dev_server() : kuv::PageSource::embedded(), fd);
        return QApplication::exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kuv-pages: running the pages failed: %s\n", e.what());
        return 1;
    }
}
