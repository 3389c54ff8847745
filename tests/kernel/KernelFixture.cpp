#include "tests/kernel/KernelFixture.h"

namespace nxr {

// No PS2Runtime exists in this binary: the runtime pointers are the fixtures' handles.
EeKernel* eeKernelOf(PS2Runtime* runtime) {
    const test::KernelRuntimeHandle* handle = test::KernelRuntimeHandle::find(runtime);
    return handle ? handle->kernel() : nullptr;
}

} // namespace nxr
