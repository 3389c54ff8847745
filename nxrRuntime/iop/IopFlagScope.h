#pragma once

// The re-entry guards of the IOP's event services: a flag set for a scope and cleared on the way
// out, also when an exception passes.

namespace nxr::iop::detail {

class IopFlagScope {
public:
    explicit IopFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~IopFlagScope() { flag_ = false; }
    IopFlagScope(const IopFlagScope&) = delete;
    IopFlagScope& operator=(const IopFlagScope&) = delete;

private:
    bool& flag_;
};

} // namespace nxr::iop::detail
