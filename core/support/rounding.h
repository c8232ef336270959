#pragma once

#include <cstdint>

namespace kuv {

/// round(x * 10) / 10 with halves away from zero, in double precision.
double round1(double x);

/// round(x * 100) / 100 with halves away from zero, in double precision.
double round2(double x);

/// The 32-bit variant used for CPU percentages: round(x * 10) / 10 computed in float.
float round1_f32(float x);

constexpr double BYTES_PER_MB = 1048576.0;
constexpr double BYTES_PER_GB = 1073741824.0;

/// `bytes` in MiB, rounded to one decimal as the replies give memory.
double rounded_mb(std::uint64_t bytes);

}  // namespace kuv
