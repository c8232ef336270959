#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/support/result.h"

namespace kuv {

/// What a finished child program left behind.
struct ChildOutput {
    bool exited = false;  ///< false when a signal ended it
    int exit_code = -1;   ///< valid when exited
    int signal = 0;       ///< valid when !exited
    std::string out;      ///< raw bytes of stdout
    std::string err;      ///< raw bytes of stderr

    bool succeeded() const { return exited && exit_code == 0; }
};

/// Runs `program` (looked up through PATH when it has no slash) with a fixed argument list, no
/// shell, stdin from the null device, and waits for it to end, capturing both output streams.
/// The error side means the program could not be started at all; a non-zero exit is a value.
/// The child runs in a process group of its own: once `*cancel` (when given) becomes true, the
/// whole group is killed within a few tens of milliseconds and the call fails with
/// CHILD_CANCELLED_TEXT (at once, without starting anything, when it already is true).
/// Thread-safe.
Result<ChildOutput> run_child_cancellable(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::atomic<bool>* cancel);

/// As run_child_cancellable, never cancelled.
inline Result<ChildOutput> run_child(const std::string& program,
                                     const std::vector<std::string>& args) {
    return run_child_cancellable(program, args, nullptr);
}

/// Whether a run's cancel flag (none counts as never raised) has been raised.
inline bool child_cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

/// The error of a child run that was ended because its caller cancelled.
inline constexpr const char* CHILD_CANCELLED_TEXT = "cancelled";

}  // namespace kuv
