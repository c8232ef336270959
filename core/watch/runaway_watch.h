#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/process/process_table.h"

namespace kuv {

/// A process judged a runaway in every one of the last samples.
struct RunawayAlert {
    std::uint32_t pid = 0;
    std::uint64_t start_ticks = 0;  ///< with the pid, names the process for a later signal
    std::string name;
    float cpu_percent = 0.0f;  ///< over the last sample's interval
    std::uint64_t memory_bytes = 0;
    std::string rationale;
};

/// Samples the process table now and then (once a minute in the tray app) with a single
/// refresh: each figure covers the time since the previous sample. A process (pid and start
/// time) judged a runaway in `samples_in_a_row` samples running is alerted once; a sample that
/// does not judge it so starts its count again.
class RunawayWatch {
  public:
    RunawayWatch(std::unique_ptr<ProcessTable> table, int samples_in_a_row);

    void set_samples_in_a_row(int samples) { needed_ = samples < 1 ? 1 : samples; }

    /// One sample: the processes that just reached the count.
    std::vector<RunawayAlert> sample();

  private:
    using Identity = std::pair<std::uint32_t, std::uint64_t>;
    std::unique_ptr<ProcessTable> table_;
    int needed_;
    bool primed_ = false;
    std::map<Identity, int> streaks_;
    std::map<Identity, bool> alerted_;
};

}  // namespace kuv
