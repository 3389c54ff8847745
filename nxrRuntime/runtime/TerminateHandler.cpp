/*
 * Describes the exception in flight by rethrowing it into a chain of handlers, writes the text to
 * standard error and aborts the process.
 */
#include "nxrRuntime/runtime/TerminateHandler.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace nxr {

std::string describeTerminateCause(std::exception_ptr current) {
    std::string text = "[terminate] unhandled exception\n";
    if (!current) {
        return text;
    }
    try {
        // Rethrowing is how the type behind an exception_ptr is found. std::system_error must be
        // caught before its base std::exception, or its code and category would be lost.
        std::rethrow_exception(current);
    } catch (const std::system_error& error) {
        text += "[terminate] std::system_error code=" + std::to_string(error.code().value()) +
                " category=" + error.code().category().name() + " message=" + error.what() + "\n";
    } catch (const std::exception& error) {
        text += std::string("[terminate] std::exception: ") + error.what() + "\n";
    } catch (...) {
        text += "[terminate] non-std exception\n";
    }
    return text;
}

void terminateHandler() {
    std::fputs(describeTerminateCause(std::current_exception()).c_str(), stderr);
    std::abort();
}

} // namespace nxr
