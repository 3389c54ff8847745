#include "tests/kernel/KernelFixture.h"

namespace nxr {

// In the test binary the runtime pointer is the fixture itself.
EeKernel* eeKernelOf(PS2Runtime* runtime) {
    return runtime ? test::KernelTest::of(runtime).kernel.get() : nullptr;
}

} // namespace nxr
