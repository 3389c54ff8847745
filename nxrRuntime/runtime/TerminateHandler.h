#pragma once

// The last-chance handler for exceptions that escape a thread: it names what it can on standard
// error and aborts.

#include <exception>
#include <string>

namespace nxr {

// The lines the handler writes for `current` (the exception in flight, may be null).
std::string describeTerminateCause(std::exception_ptr current);

// Installed with std::set_terminate by the entry; never returns.
[[noreturn]] void terminateHandler();

} // namespace nxr
