#pragma once

// Holds a flag set for a scope (a drain, a flush, a replay, an event service that must not re-enter)
// and clears it on the way out, also when the scope is left by an exception.

namespace nxr {

class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~ScopedFlag() { flag_ = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag_;
};

} // namespace nxr
