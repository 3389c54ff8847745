#pragma once

// A runtime over the storage folder tree, with a fresh CD state and helpers to call a storage stub
// with its arguments in the argument registers.

#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/storage/CdDiscMap.h"
#include "nxrRuntime/storage/StorageStubs.h"
#include "tests/stubs/StubTestSupport.h"
#include "tests/support/StorageFolderTree.h"

namespace ps2_storage::test {

class StorageTest : public ps2_stubs::test::StubTest {
protected:
    void SetUp() override {
        StubTest::SetUp();
        cdState() = CdState{};
    }
    void TearDown() override { cdState() = CdState{}; }

    nxr::test::StorageFolderTree tree;
};

} // namespace ps2_storage::test
