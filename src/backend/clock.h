#pragma once

#include <chrono>

namespace velkor::backend {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

}  // namespace velkor::backend
