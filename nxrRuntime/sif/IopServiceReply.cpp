/*
 * Copies a service's answer into guest memory, cut to the whole words that fit: a 10-byte buffer
 * takes two.
 */
#include "nxrRuntime/sif/IopService.h"

#include <algorithm>

namespace nxr::iop::detail {

bool writeReplyWords(IopHost& host, EeRange receive, std::span<const uint32_t> words) {
    const uint64_t count = std::min<uint64_t>(words.size(), receive.size() / 4);
    // Subtracting one lets a block end exactly at 0xFFFFFFFF.
    if (receive.address() == 0 || count == 0 || receive.address() + count * 4 - 1 > 0xFFFFFFFFull) {
        return false;
    }
    return host.writeEeMemory(receive.address(), words.data(), count * 4);
}

} // namespace nxr::iop::detail
