#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

// An initialised PS2Memory per test.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mem.initialize(kRdramSize)); }

    PS2Memory mem;
};

// The message of the std::runtime_error that `fn` throws, or "" when it throws none.
template <typename Fn>
std::string thrownMessage(Fn&& fn) {
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

} // namespace nxr
