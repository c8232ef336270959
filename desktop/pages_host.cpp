#include "desktop/pages_host.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <csignal>
#include <cstring>

#include "core/commands/command_router.h"
#include "desktop/pages_link.h"
#include "desktop/shell_calls.h"
#include "desktop/shell_state.h"

#ifndef KUV_PAGES_FROM_BINDIR
#define KUV_PAGES_FROM_BINDIR "../libexec/kuv"
#endif

namespace kuv {

namespace {

// QT_LOGGING_RULES="kuv.pages.debug=true" shows the pages process starting and ending.
Q_LOGGING_CATEGORY(pages_log, "kuv.pages", QtWarningMsg)

// Often enough that counts look alive, rarely enough that a page never has to keep up.
constexpr int PROGRESS_INTERVAL_MS = 150;

// How long the pages process gets to close its pages and write what it keeps.
constexpr int STOP_WAIT_MS = 10000;

std::string text_of(const Json& message, const char* key) {
    const auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

QString pages_program(const QString& own_dir) {
    const QString beside = QDir(own_dir).filePath(QStringLiteral("kuv-pages"));
    if (QFileInfo(beside).isExecutable()) return beside;
    return QDir::cleanPath(QDir(own_dir).filePath(QStringLiteral(KUV_PAGES_FROM_BINDIR) +
                                                  QStringLiteral("/kuv-pages")));
}

PagesHost::PagesHost(QString program, QStringList arguments, CommandRouter& router,
                     ShellState* state, QObject* parent)
    : QObject(parent),
      program_(std::move(program)),
      arguments_(std::move(arguments)),
      router_(router),
      state_(state) {
    progress_timer_.setInterval(PROGRESS_INTERVAL_MS);
    connect(&progress_timer_, &QTimer::timeout, this, &PagesHost::send_progress);
    if (state) {
        connect(state, &ShellState::event, this, [this](const QString& json) {
            if (phase_ == Phase::Running)
                link_->send({{"t", "event"}, {"json", json.toStdString()}});
        });
    }
}

PagesHost::~PagesHost() {
    stop();
}

void PagesHost::show_main(bool unminimize, const QString& view, const QString& path,
                          std::uint32_t pid) {
    Json message = {{"t", "show"}, {"window", "main"}, {"unminimize", unminimize}};
    if (!view.isEmpty()) message["view"] = view.toStdString();
    if (!path.isEmpty()) message["path"] = path.toStdString();
    if (pid != 0) message["pid"] = pid;
    order(std::move(message));
}

void PagesHost::show_popout() {
    order({{"t", "show"}, {"window", "popout"}});
}

void PagesHost::toggle_popout(QPoint at) {
    order({{"t", "toggle_popout"}, {"x", at.x()}, {"y", at.y()}});
}

void PagesHost::hide_popout() {
    // Nothing shows without the pages process: nothing to hide.
    if (phase_ == Phase::Running) link_->send({{"t", "hide_popout"}, {"seq", ++seq_}});
}

void PagesHost::order(Json message) {
    message["seq"] = ++seq_;
    if (phase_ == Phase::Ending) {
        // The one ending still holds the pages' storage: the next one starts once it is gone.
        after_end_.push_back(std::move(message));
        return;
    }
    if (phase_ == Phase::None) start();
    if (phase_ == Phase::Running) link_->send(message);
}

void PagesHost::start() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        qWarning("kuv-desktop: cannot make the link to the pages: %s", std::strerror(errno));
        return;
    }
    const int child_end = fds[1];
    process_ = new QProcess(this);
    process_->setProgram(program_);
    process_->setArguments(arguments_ +
                           QStringList{QStringLiteral("--link-fd"), QString::number(child_end)});
    // The pages speak on the same output as the tray: one log for the app.
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    process_->setChildProcessModifier([child_end] {
        // Only this child keeps its end across exec; it ends with the tray whatever happens.
        ::fcntl(child_end, F_SETFD, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    connect(process_, &QProcess::finished, this, &PagesHost::on_finished);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qWarning("kuv-desktop: cannot start %s: %s", qPrintable(program_),
                     qPrintable(process_->errorString()));
            on_finished();
        }
    });
    process_->start();
    ::close(child_end);
    if (process_ == nullptr) {
        ::close(fds[0]);
        return;
    }
    qCDebug(pages_log, "started %s (pid %lld)", qPrintable(program_), process_->processId());
    link_ = new PagesLink(fds[0], this);
    connect(link_, &PagesLink::received, this, &PagesHost::handle);
    phase_ = Phase::Running;
    Json views = Json::object();
    for (const auto& [window, url] : views_)
        views[window] = url;
    link_->send({{"t", "init"},
                 {"scan", state_ ? state_->scan_event().toStdString() : std::string()},
                 {"views", std::move(views)}});
}

void PagesHost::on_finished() {
    if (process_ == nullptr) return;
    qCDebug(pages_log, "the pages process ended");
    process_->deleteLater();
    process_ = nullptr;
    if (link_) link_->deleteLater();
    link_ = nullptr;
    phase_ = Phase::None;
    ++generation_;
    tracked_.clear();
    progress_timer_.stop();
    if (after_end_.empty()) return;
    const std::vector<Json> queued = std::exchange(after_end_, {});
    start();
    for (const Json& message : queued)
        if (phase_ == Phase::Running) link_->send(message);
}

void PagesHost::stop() {
    after_end_.clear();
    if (process_ == nullptr) return;
    if (link_) {
        link_->send({{"t", "quit"}});
        link_->flush();
    }
    phase_ = Phase::Ending;
    if (!process_->waitForFinished(STOP_WAIT_MS)) {
        process_->kill();
        process_->waitForFinished(STOP_WAIT_MS);
    }
    on_finished();
}

void PagesHost::handle(const Json& message) {
    const std::string type = text_of(message, "t");
    if (type == "call") {
        run_call(message);
    } else if (type == "cancel") {
        const auto it = tracked_.find({text_of(message, "window"), text_of(message, "id")});
        if (it != tracked_.end()) it->second.activity->cancel();
    } else if (type == "watch_process") {
        const auto pid = message.find("pid");
        if (state_ && pid != message.end() && pid->is_number_unsigned())
            state_->watch_process(pid->get<std::uint32_t>());
    } else if (type == "view") {
        views_[text_of(message, "window")] = text_of(message, "url");
    } else if (type == "resting") {
        // Only when no order crossed the report on its way.
        if (phase_ != Phase::Running || message.value("seq", std::int64_t{-1}) != seq_) return;
        qCDebug(pages_log, "every window rests: the pages process ends");
        link_->send({{"t", "quit"}});
        phase_ = Phase::Ending;
    }
}

void PagesHost::run_call(const Json& message) {
    const CallKey key{text_of(message, "window"), text_of(message, "id")};
    const std::string name = text_of(message, "name");
    const std::uint64_t generation = generation_;
    QPointer<PagesHost> self(this);

    // The page is outside input: bad syntax, numbers out of range and deep nesting are refused
    // here with the reason, like any other decoding error.
    auto args = parse_json_input(text_of(message, "args"));
    if (!args) {
        reply(generation, key,
              fail("invalid arguments for command " + name +
                   ": the arguments are not valid JSON: " + args.error()));
        return;
    }
    const QString qname = QString::fromStdString(name);
    if (is_shell_call(qname)) {
        run_shell_call(qname, *args, [self, generation, key](CommandResult result) {
            if (self) self->reply(generation, key, result);
        });
        return;
    }

    std::shared_ptr<Activity> activity;
    if (message.value("tracked", false)) {
        activity = std::make_shared<Activity>();
        tracked_[key] = Tracked{activity, activity->snapshot()};
        if (!progress_timer_.isActive()) progress_timer_.start();
    }
    // Replies of pooled commands arrive on pool threads. They are posted to the application
    // object, which outlives the router, and sent on only if the same pages process still runs.
    // The shell's state hears of every outcome, also when the page is gone meanwhile.
    QPointer<ShellState> state = state_;
    router_.dispatch(
        name, *args,
        [self, state, generation, key, qname, args = *args](CommandResult result) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, state, generation, key, qname, args, result = std::move(result)] {
                    if (state) state->command_finished(qname, args, result);
                    if (self) self->reply(generation, key, result);
                },
                Qt::QueuedConnection);
        },
        std::move(activity));
}

void PagesHost::reply(std::uint64_t generation, const CallKey& key, const CommandResult& result) {
    if (generation != generation_) return;
    // No progress after the reply: the page has its answer.
    if (tracked_.erase(key) > 0 && tracked_.empty()) progress_timer_.stop();
    if (link_ == nullptr) return;
    link_->send({{"t", "reply"},
                 {"window", key.first},
                 {"id", key.second},
                 {"ok", result.has_value()},
                 {"payload", result ? result->text() : result.error()}});
}

void PagesHost::send_progress() {
    if (link_ == nullptr) return;
    for (auto& [key, call] : tracked_) {
        Progress now = call.activity->snapshot();
        if (now == call.last) continue;
        call.last = now;
        link_->send({{"t", "progress"},
                     {"window", key.first},
                     {"id", key.second},
                     {"json", dump_compact(to_json(call.last))}});
    }
}

}  // namespace kuv
