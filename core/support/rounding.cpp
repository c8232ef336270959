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

}  // namespace kuv
