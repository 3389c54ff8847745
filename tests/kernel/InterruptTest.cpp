#include "tests/kernel/KernelFixture.h"

namespace nxr::test {
int dummyIntr;
}
