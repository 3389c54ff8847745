#pragma once

// The runtime pointer of a kernel that runs without a PS2Runtime. Guest functions and system calls
// still receive a PS2Runtime*; here it is only a token, the address of a KernelRuntimeHandle, which
// nothing reads as a runtime. The binary's eeKernelOf maps a token back by looking it up among the
// live handles, so a pointer that is not one answers null instead of being read.

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace nxr {
class EeKernel;
class PS2Runtime;
} // namespace nxr

namespace nxr::test {

class KernelRuntimeHandle {
public:
    explicit KernelRuntimeHandle(void* owner) : owner_(owner) {
        std::lock_guard<std::mutex> lock(registryMutex());
        registry().push_back(this);
    }
    ~KernelRuntimeHandle() {
        std::lock_guard<std::mutex> lock(registryMutex());
        std::erase(registry(), this);
    }
    KernelRuntimeHandle(const KernelRuntimeHandle&) = delete;
    KernelRuntimeHandle& operator=(const KernelRuntimeHandle&) = delete;

    // The token to hand to the kernel and to guest functions.
    PS2Runtime* runtime() { return reinterpret_cast<PS2Runtime*>(this); }
    void bind(EeKernel* kernel) { kernel_ = kernel; }
    EeKernel* kernel() const { return kernel_; }

    // The live handle behind a token; null for any other pointer.
    static KernelRuntimeHandle* find(const PS2Runtime* runtime) {
        std::lock_guard<std::mutex> lock(registryMutex());
        for (KernelRuntimeHandle* handle : registry()) {
            if (static_cast<const void*>(handle) == static_cast<const void*>(runtime)) {
                return handle;
            }
        }
        return nullptr;
    }
    // The object that made the handle behind a token, as the type it was made with.
    template <typename Owner>
    static Owner& ownerOf(const PS2Runtime* runtime) {
        KernelRuntimeHandle* handle = find(runtime);
        if (!handle) {
            throw std::logic_error("runtime pointer is not a live kernel test handle");
        }
        return *static_cast<Owner*>(handle->owner_);
    }

private:
    static std::vector<KernelRuntimeHandle*>& registry() {
        static std::vector<KernelRuntimeHandle*> handles;
        return handles;
    }
    static std::mutex& registryMutex() {
        static std::mutex mutex;
        return mutex;
    }

    void* owner_;
    EeKernel* kernel_ = nullptr;
};

} // namespace nxr::test
