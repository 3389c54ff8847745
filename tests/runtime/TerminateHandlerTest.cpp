/*
 * Checks the text built for an exception that ends the process, and that the installed handler
 * prints it before the process dies.
 */
#include "nxrRuntime/runtime/TerminateHandler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

namespace nxr {
namespace {

TEST(TerminateHandler, NamesTheExceptionInFlight) {
    const std::string head = "[terminate] unhandled exception\n";
    EXPECT_EQ(describeTerminateCause(nullptr), head);
    EXPECT_EQ(describeTerminateCause(std::make_exception_ptr(std::runtime_error("bad state"))),
              head + "[terminate] std::exception: bad state\n");
    EXPECT_EQ(describeTerminateCause(std::make_exception_ptr(42)), head + "[terminate] non-std exception\n");
    // A system_error is also a std::exception, so it must be recognised first to get its code and
    // category.
    const std::system_error failure(std::make_error_code(std::errc::no_such_file_or_directory), "open");
    EXPECT_EQ(describeTerminateCause(std::make_exception_ptr(failure)),
              head + "[terminate] std::system_error code=2 category=generic message=" + failure.what() +
                  "\n");
}

TEST(TerminateHandlerDeathTest, AbortsAfterItsLines) {
    // The statement runs in a child process, so the handler set there does not stay for other
    // tests.
    EXPECT_DEATH(
        {
            std::set_terminate(terminateHandler);
            try {
                throw std::logic_error("escaped");
            } catch (...) {
                // Called inside the catch block, where the exception is still current and the
                // handler can name it.
                std::terminate();
            }
        },
        "std::exception: escaped");
}

} // namespace
} // namespace nxr
