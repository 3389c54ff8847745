#pragma once

#include <cstdint>

namespace nxr {

inline constexpr uint32_t kDefaultVu1CycleCap = 0x1000000;

// Cycle budget of every VU1 micro-program start, from NXR_VU1_CYCLE_CAP before main runs.
extern uint32_t vu1CycleCap;

// The cap for the variable's text (null when unset): the number with automatic base, saturated to
// 32 bits; the default when unset, and the default with a warning when the text is not a number
// (a budget of 0 would silently stop every VU1 program).
uint32_t resolveVu1CycleCap(const char* value);

} // namespace nxr
