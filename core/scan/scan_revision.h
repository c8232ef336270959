#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/support/json.h"

namespace kuv {

/// How the revision of a scan report learns what still exists.
struct ReportProbe {
    std::function<bool(const std::string& path)> path_exists;
    std::function<bool(std::uint32_t pid)> process_alive;
};

/// The scan report (as to_json writes it) without the rows that are gone since the scan:
/// folders and property lists moved away, processes that ended. Its totals and counts are
/// made to match the rows left. The report is returned unchanged when every row still holds.
Json revise_scan_report(const Json& report, const ReportProbe& probe);

/// The probe of this machine: a path exists when anything is there (links not followed, and
/// a path that cannot be looked at counts as there); a process is alive while it exists and
/// has not exited.
ReportProbe system_report_probe();

}  // namespace kuv
