#pragma once

#include <atomic>

namespace kuv {

/// Process-wide: true while a kuv_scan runs.
extern std::atomic<bool> SCAN_IN_PROGRESS;
/// Process-wide: true while a kuv_sweep runs.
extern std::atomic<bool> SWEEP_IN_PROGRESS;

/// Holds a busy flag it took; stores false into it when it ends, on every way out.
class OperationGuard {
  public:
    /// Takes the flag (false to true) or returns false when it was already taken.
    static bool try_take(std::atomic<bool>& flag) {
        bool expected = false;
        return flag.compare_exchange_strong(expected, true);
    }

    /// Adopts a flag already taken with try_take.
    explicit OperationGuard(std::atomic<bool>& flag) : flag_(&flag) {}
    OperationGuard(OperationGuard&& other) noexcept : flag_(other.flag_) { other.flag_ = nullptr; }
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;
    OperationGuard& operator=(OperationGuard&&) = delete;
    ~OperationGuard() {
        if (flag_ != nullptr) flag_->store(false);
    }

  private:
    std::atomic<bool>* flag_;
};

}  // namespace kuv
