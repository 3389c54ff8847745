#pragma once

#include <dlfcn.h>
#include <link.h>

namespace nxr::test {

// Closing a window unloads the OpenGL driver, and the leak checker cannot name allocations of a
// library that is gone (nor be told to ignore them). Keeping every loaded library mapped leaves the
// driver's own bookkeeping reachable, so what the checker reports is ours. Call it after opening.
inline void keepLoadedLibrariesMapped() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_name && *info->dlpi_name)
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

} // namespace nxr::test
