/*
 * Rounds by scaling, calling std::round and scaling back: 0.25 gives 0.3, and 1572864 bytes give
 * 1.5 MB.
 */
#include "core/support/rounding.h"

#include <cmath>

namespace kuv {

double round1(double x) {
    return std::round(x * 10.0) / 10.0;
}

double round2(double x) {
    return std::round(x * 100.0) / 100.0;
}

float round1_f32(float x) {
    return std::round(x * 10.0f) / 10.0f;
}

double rounded_mb(std::uint64_t bytes) {
    return round1(static_cast<double>(bytes) / BYTES_PER_MB);
}

}  // namespace kuv
