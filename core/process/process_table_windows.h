#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/process/cpu_history.h"
#include "core/process/process_table.h"

namespace kuv {

/// The Windows process table: a Toolhelp32 snapshot for ids, names and parents; memory, times
/// and the executable path from each process that lets itself be opened for limited queries.
class WindowsProcessTable final : public ProcessTable {
  public:
    void refresh(const ProcessRefresh& what) override;

  private:
    /// start_ticks: creation time in 100 ns units since 1601; at_ns: the steady clock.
    std::unordered_map<std::uint32_t, CpuSample> samples_;
    std::shared_ptr<CpuHistory> history_ = shared_cpu_history();
    std::optional<std::uint64_t> last_read_ns_;
};

}  // namespace kuv
