// File: pause.hpp
// Pause: what the core's long loops call now and then, so that the caller
// can look for an interruption (Ctrl-C) while they run.
#pragma once

#include <cstddef>
#include <functional>

namespace tovrin {

// How many steps (paths, nodes) a long loop takes between two pauses: 2^16
// take a few milliseconds, so an interruption is noticed well within a
// second, and calling a pause this seldom costs nothing measurable.
inline constexpr std::size_t kStepsBetweenPauses = 1 << 16;

// Called every kStepsBetweenPauses steps; an empty one is not called.
// Whatever it throws ends the loop, with what the loop did before kept.
using Pause = std::function<void()>;

}  // namespace tovrin
