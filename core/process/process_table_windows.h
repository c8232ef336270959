#pragma once

#include <cstdint>
#include <unordered_map>

#include "core/process/process_table.h"

namespace kuv {

/// The Windows process table: a Toolhelp32 snapshot for ids, names and parents; memory, times
/// and the executable path from each process that lets itself be opened for limited queries.
class WindowsProcessTable final : public ProcessTable {
  public:
    void refresh(const ProcessRefresh& what) override;

  private:
    struct CpuSample {
        std::uint64_t start_ticks = 0;  ///< creation time, 100 ns units since 1601
        std::uint64_t cpu_100ns = 0;
        std::uint64_t at_100ns = 0;
    };
    std::unordered_map<std::uint32_t, CpuSample> samples_;
};

}  // namespace kuv
