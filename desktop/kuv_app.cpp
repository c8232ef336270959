#include "desktop/kuv_app.h"

#include <QCoreApplication>
#include <utility>

#include "core/commands/command_router.h"
#include "core/commands/command_table.h"
#include "desktop/app_icon.h"
#include "desktop/pages_host.h"
#include "desktop/sentinel_watch.h"
#include "desktop/shell_state.h"
#include "desktop/tray.h"

namespace kuv {

void bind_desktop_window_commands(CommandTable& table, PagesHost* const* pages) {
    // A command comes from a page, so the pages process runs when one arrives.
    table.set("close_popout", [pages](const CommandArgs&) -> CommandResult {
        if (*pages) (*pages)->hide_popout();
        return nullptr;
    });
    table.set("open_dashboard", [pages](const CommandArgs& args) -> CommandResult {
        const std::string view = args.optional_string("view").value_or("");
        if (*pages) (*pages)->show_main(true, QString::fromStdString(view));
        return nullptr;
    });
}

KuvApp::KuvApp(const Services& services, QStringList pages_arguments, bool hidden)
    : data_dir_(app_data_folder()), hidden_(hidden), clock_(services.clock) {
    CommandTable table = make_command_table(services);
    bind_desktop_window_commands(table, &pages_);
    router_ = std::make_unique<CommandRouter>(std::move(table));
    state_ = new ShellState(data_dir_, clock_, this);
    pages_ = new PagesHost(pages_program(QCoreApplication::applicationDirPath()),
                           std::move(pages_arguments), *router_, state_, this);
}

KuvApp::~KuvApp() {
    // The watch's thread ends before the tray and the router it speaks through.
    delete watch_;
    watch_ = nullptr;
    tray_.reset();
    // The pages process ends first (it saves what it keeps); then the router, which waits for
    // any command still running so that no move into the vault is cut off halfway.
    PagesHost* pages = std::exchange(pages_, nullptr);
    delete pages;
    router_.reset();
    // Last: replies of commands still running above may have news for it to write down.
    state_->flush();
}

Result<void> KuvApp::setup() {
    tray_ = std::make_unique<TrayController>(*pages_, clock_);
    auto installed = tray_->install(app_icon());
    if (!installed) return installed;
    start_watch();
    if (!hidden_) pages_->show_main(false);
    return {};
}

void KuvApp::start_watch() {
    WatchHooks hooks;
    hooks.show_control_deck = [this](const QString& view, const QString& path, std::uint32_t pid) {
        if (pages_) pages_->show_main(true, view, path, pid);
    };
    hooks.move_to_vault = [this](const std::string& job_path) {
        router_->dispatch("kuv_quarantine_security", Json{{"paths", Json::array({job_path})}},
                          [job_path](CommandResult result) {
                              if (!result)
                                  qWarning("kuv-desktop: %s not moved: %s", job_path.c_str(),
                                           result.error().c_str());
                          });
    };
    hooks.measure_sludge = [this](std::function<void(std::optional<std::uint64_t>)> done) {
        router_->dispatch("kuv_measure_sludge", Json::object(), [done](CommandResult result) {
            const Json* total = result ? &result->json() : nullptr;
            if (total && total->contains("total_bytes_measured") &&
                total->at("total_bytes_measured").is_number_unsigned())
                done(total->at("total_bytes_measured").get<std::uint64_t>());
            else
                done(std::nullopt);
        });
    };
    watch_ = new DesktopWatch(data_dir_, std::move(hooks), this);
    watch_->attach_tray(tray_->icon());
    watch_->start();
}

}  // namespace kuv
