#include "desktop/shell_state.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "core/process/process_control.h"
#include "core/scan/scan_revision.h"
#include "core/support/json.h"
#include "desktop/tray_placement.h"

namespace kuv {

namespace {

constexpr const char* SCAN_FILE = "last-scan.json";

// A terminated process takes a moment to act on its signal: the report is looked at again
// after this, so rows of processes that ended meanwhile go too.
constexpr int LATE_REVISION_MS = 1500;

// Time for a stop or continue signal to take effect in a process that was running or asleep.
constexpr int SIGNAL_SETTLE_MS = 300;

// The inspector watches one process at a time per page; a few more cover quick switching.
constexpr int MAX_EXIT_WATCHES = 8;

Json scan_from_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    Json value = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (value.is_discarded() || !value.is_object() || !value.contains("report") ||
        !value["report"].is_object()) {
        return nullptr;
    }
    return value;
}

template <class Fn>
void on_gui_thread(QObject* target, Fn fn) {
    QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
}

}  // namespace

ShellState::ShellState(QString data_dir, std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent), data_dir_(std::move(data_dir)), clock_(std::move(clock)) {
    io_.setMaxThreadCount(1);
    if (!data_dir_.isEmpty()) {
        // Read once at start, before any page is served; then looked over for what is gone.
        last_scan_ = scan_from_file(QDir(data_dir_).filePath(QString::fromLatin1(SCAN_FILE)));
        if (!last_scan_.is_null()) revise_scan(false);
    } else {
        last_scan_ = nullptr;
    }
}

ShellState::~ShellState() {
    io_.waitForDone();
    for (QSocketNotifier* notifier : std::as_const(exit_watches_)) {
        const int fd = static_cast<int>(notifier->socket());
        delete notifier;
        ::close(fd);
    }
}

void ShellState::flush() {
    io_.waitForDone();
}

void ShellState::command_finished(const QString& name, const Json& args,
                                  const CommandResult& result) {
    const std::string command = name.toStdString();
    const CommandSpec* spec = find_command_spec(command);
    if (spec == nullptr) return;
    if (spec->reply == SCAN_REPORT_REPLY) {
        if (!result) return;
        const auto dir = args.find("targetDir");
        Json target = nullptr;
        if (dir != args.end() && dir->is_string() &&
            dir->get<std::string>().find_first_not_of(" \t\r\n") != std::string::npos) {
            target = *dir;
        }
        set_scan(result->json(), target);
        return;
    }
    const auto& topics = spec->topics;
    if (topics.empty()) return;

    // A failed command may still have done part of its work: the pages look again either way.
    Json event = {{"type", "changed"}, {"command", command}, {"topics", Json::array()}};
    for (const auto topic : topics)
        event["topics"].push_back(std::string(topic));
    emit_json(event);

    revise_scan(true);
    const bool touches_processes =
        std::find(topics.begin(), topics.end(), TOPIC_PROCESSES) != topics.end();
    if (!touches_processes) return;
    QPointer<ShellState> self(this);
    QTimer::singleShot(LATE_REVISION_MS, this, [self] {
        if (self) self->revise_scan(true);
    });

    // A command that changes processes and names one changes that one's run state.
    const auto pid = args.find("pid");
    if (pid != args.end() && pid->is_number_integer() && pid->get<std::int64_t>() >= 0 &&
        pid->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        // A signal is delivered when the process next runs: its state is read now and again
        // a little later, when a stop or continue has surely taken effect.
        const std::uint32_t target = pid->get<std::uint32_t>();
        send_run_state(target, true);
        QTimer::singleShot(SIGNAL_SETTLE_MS, this, [self, target] {
            if (self) self->send_run_state(target, true);
        });
    }
}

QString ShellState::scan_event() const {
    const Json event = {{"type", "scan"}, {"scan", last_scan_}};
    return QString::fromStdString(dump_compact(event));
}

void ShellState::set_scan(Json report, Json target_dir) {
    ++scan_generation_;
    last_scan_ = {{"report", std::move(report)},
                  {"targetDir", std::move(target_dir)},
                  {"finishedAt", unix_millis_or_zero(clock_->now())},
                  {"changed", false}};
    emit event(scan_event());
    save_scan();
}

void ShellState::revise_scan(bool changed) {
    if (last_scan_.is_null()) return;
    const std::uint64_t generation = scan_generation_;
    if (changed && !last_scan_["changed"].get<bool>()) {
        last_scan_["changed"] = true;
        emit event(scan_event());
        save_scan();
    }
    QPointer<ShellState> self(this);
    io_.start([self, generation, report = last_scan_["report"]] {
        Json revised = revise_scan_report(report, system_report_probe());
        if (revised == report) return;
        on_gui_thread(QCoreApplication::instance(), [self, generation, revised] {
            ShellState* const state = self.data();
            if (state == nullptr || state->scan_generation_ != generation) return;
            state->last_scan_["report"] = revised;
            emit state->event(state->scan_event());
            state->save_scan();
        });
    });
}

void ShellState::save_scan() {
    if (data_dir_.isEmpty()) return;
    const QString dir = data_dir_;
    io_.start([dir, text = dump_pretty(last_scan_)] {
        if (!QDir().mkpath(dir)) return;
        // Written whole or not at all: a crash never leaves half a report behind.
        QSaveFile file(QDir(dir).filePath(QString::fromLatin1(SCAN_FILE)));
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(text.data(), static_cast<qint64>(text.size()));
        file.commit();
    });
}

void ShellState::watch_process(std::uint32_t pid) {
    send_run_state(pid, true);
}

void ShellState::send_run_state(std::uint32_t pid, bool watch_exit_too) {
    QPointer<ShellState> self(this);
    io_.start([self, pid, watch_exit_too] {
        const RunState state = read_run_state(pid);
        on_gui_thread(QCoreApplication::instance(), [self, pid, state, watch_exit_too] {
            if (!self) return;
            self->emit_json({{"type", "process"}, {"pid", pid}, {"state", run_state_name(state)}});
            if (watch_exit_too && state != RunState::Gone) self->watch_exit(pid);
        });
    });
}

void ShellState::watch_exit(std::uint32_t pid) {
    if (exit_watches_.contains(pid)) return;
    const int fd = open_exit_descriptor(pid);
    if (fd < 0) return;
    if (exit_watches_.size() >= MAX_EXIT_WATCHES) {
        // Any one makes room; the hash is not empty here.
        QSocketNotifier* const evicted = exit_watches_.take(exit_watches_.keys().constFirst());
        const int evicted_fd = static_cast<int>(evicted->socket());
        delete evicted;
        ::close(evicted_fd);
    }
    // The kernel wakes us when the process exits: no polling while the inspector is open.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    exit_watches_.insert(pid, notifier);
    connect(notifier, &QSocketNotifier::activated, this, [this, pid, fd] {
        QSocketNotifier* done = exit_watches_.take(pid);
        if (done == nullptr) return;
        done->setEnabled(false);
        done->deleteLater();
        ::close(fd);
        emit_json({{"type", "process"}, {"pid", pid}, {"state", run_state_name(RunState::Gone)}});
        revise_scan(false);
    });
}

void ShellState::emit_json(const Json& event_value) {
    emit event(QString::fromStdString(dump_compact(event_value)));
}

}  // namespace kuv
