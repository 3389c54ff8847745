/*
 * Gives module tests a host whose answers they control and whose effects they can inspect
 * afterwards. Memory calls pass one bounds check before they touch the ee buffer. Opening a file
 * loads its whole content into a map under a new handle, and the size and read calls work on that
 * copy until the handle is closed. Opening uses the path exactly as given; the resolver is
 * consulted only by resolveHostPath.
 */
#pragma once

// An IopHost for module tests: host files read from disk through a resolver that the test can
// replace, a fake EE memory of 1 MiB, SIF commands recorded, and every log line kept.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/iop/RecordingIopHost.h"

namespace nxr::test {

struct ModuleTestHost : RecordingIopHost {
    static constexpr uint32_t kEeSize = 0x100000;
    std::vector<uint8_t> ee = std::vector<uint8_t>(kEeSize);
    std::function<std::string(std::string_view)> resolver = [](std::string_view p) { return std::string(p); };
    std::map<uint64_t, std::vector<uint8_t>> open;
    // Starts at 1 because openHostFile returns 0 for failure; it only counts up, so closing a file
    // doesn't free its number for reuse.
    uint64_t nextHandle = 1;
    int closes = 0;
    struct Command {
        uint32_t id;
        std::vector<uint8_t> packet;
    };
    std::vector<Command> commands;

    // Subtracting instead of adding address and length avoids overflow. At address 0xFFFF0 a
    // length of 0x10 fits and 0x11 doesn't; address 0x100000 passes only with length 0.
    bool eeRange(uint32_t address, uint64_t length) const {
        return address <= kEeSize && length <= kEeSize - address;
    }
    bool readEeMemory(uint32_t address, void* destination, uint64_t length) override {
        if (!eeRange(address, length)) {
            return false;
        }
        std::memcpy(destination, ee.data() + address, length);
        return true;
    }
    bool writeEeMemory(uint32_t address, const void* source, uint64_t length) override {
        if (!eeRange(address, length)) {
            return false;
        }
        std::memcpy(ee.data() + address, source, length);
        return true;
    }
    bool zeroEeMemory(uint32_t address, uint64_t length) override {
        if (!eeRange(address, length)) {
            return false;
        }
        std::memset(ee.data() + address, 0, length);
        return true;
    }
    std::string resolveHostPath(std::string_view path) override { return resolver(path); }
    uint64_t openHostFile(std::string_view path) override {
        std::ifstream in{std::string(path), std::ios::binary};
        if (!in) {
            return 0;
        }
        const uint64_t handle = nextHandle++;
        open[handle].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return handle;
    }
    bool hostFileSize(uint64_t handle, uint64_t& size) override {
        const auto it = open.find(handle);
        if (it == open.end()) {
            return false;
        }
        size = it->second.size();
        return true;
    }
    // The length is clamped at the end of the file: 4 bytes asked at offset 8 of a 10-byte file
    // give read = 2. An offset equal to the size succeeds with read = 0; a larger one, or an
    // unknown handle, fails and leaves read untouched.
    bool readHostFile(uint64_t handle, uint64_t offset, void* buffer, uint64_t length,
                      uint64_t& read) override {
        const auto it = open.find(handle);
        if (it == open.end() || offset > it->second.size()) {
            return false;
        }
        read = std::min<uint64_t>(length, it->second.size() - offset);
        std::memcpy(buffer, it->second.data() + offset, read);
        return true;
    }
    // Unknown handles are counted too, so closes is the number of calls, not of files closed.
    void closeHostFile(uint64_t handle) override {
        open.erase(handle);
        ++closes;
    }
    bool sendSifCommandToEe(uint32_t command, const void* packet, uint64_t length) override {
        const auto* bytes = static_cast<const uint8_t*>(packet);
        commands.push_back({command, std::vector<uint8_t>(bytes, bytes + length)});
        return true;
    }

    // Matches text anywhere in a line, whereas count() looks only at the start.
    bool has(std::string_view text) const {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

} // namespace nxr::test
