#pragma once

#include <string>

#include "core/support/json.h"

namespace kuv::cli {

/// What one `kuv metrics` run saw: the scan's reply (with its kept artefacts), the vault's list,
/// and when and how long the scan ran.
struct MetricsInput {
    Json scan;                     ///< the reply of kuv_scan with includeKept
    Json vault;                    ///< the reply of kuv_quarantine_list
    double scan_started_at = 0.0;  ///< seconds since the epoch
    double scan_seconds = 0.0;     ///< how long the scan took
    std::string version;           ///< KUV's version
};

/// The findings in the Prometheus text exposition format, for node_exporter's textfile
/// collector: gauges only, no sample timestamps, every family with the same HELP and TYPE lines
/// every time and every labelled series present (0 when nothing was found), so that a dashboard
/// sees a zero rather than a gap. Labels are of low cardinality only: never a path, a pid or a
/// name the person chose.
std::string metrics_text(const MetricsInput& input);

/// `value` as a label value: backslash, double quote and line feed escaped.
std::string label_value(const std::string& value);

}  // namespace kuv::cli
