/*
 * Raises the error that stops execution at an untranslated guest instruction.
 */
#include "nxrRuntime/ee/TranslatedCodeHelpers.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace nxr {

void throwUntranslatedInstruction(uint32_t address, const char* text) {
    // Enough for "0x", eight digits and the terminator, 11 bytes.
    char where[16];
    std::snprintf(where, sizeof where, "0x%x", address);
    throw std::runtime_error(std::string("Untranslated guest instruction '") + text + "' at " + where);
}

} // namespace nxr
