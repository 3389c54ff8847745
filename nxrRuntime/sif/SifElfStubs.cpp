/*
 * Loads EE programs from host files and passes IOP module images to the host on behalf of guest
 * calls. For a program, the guest path is parsed, tied to a device root and turned into a host
 * path; the ELF's loadable segments are then copied to guest memory and a record with entry, gp
 * and sp is written back. The caller's own gp and sp fill what the file does not supply. Failures
 * reach the guest as -1, with a limited number of lines on stderr for failed loads. A module image
 * takes a shorter path: its arguments are copied out and the host does the loading.
 */
#include "nxrRuntime/sif/SifElfStubs.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "nxrRuntime/common/ElfRecords.h"
#include "nxrRuntime/common/HostPathConfine.h"
#include "nxrRuntime/common/HostPathSet.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/iop/IopPath.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/sif/SifHost.h"
#include "nxrRuntime/sif/SifRpcStubs.h"
#include "nxrRuntime/stubs/StubConventions.h"

namespace nxr::sif {

namespace {

constexpr uint32_t kGuestStringMax = 252;
constexpr uint32_t kFailureLineCap = 16;
constexpr uint32_t kModuleArgumentsMax = 0x10000;
std::atomic<uint32_t> failureLines{0};

// Reads up to the terminator or 252 characters; a longer string is cut there, not refused.
std::string guestString(const uint8_t* rdram, uint32_t address) {
    std::string text;
    for (uint32_t i = 0; i < kGuestStringMax; ++i) {
        // The mask keeps the offset within 32 MB: 0x80100000 reads from 0x00100000, and a string
        // that runs past 0x01FFFFFF goes on at 0.
        const char c = static_cast<char>(rdram[(address + i) & 0x1FFFFFFu]);
        if (c == 0) {
            break;
        }
        text.push_back(c);
    }
    return text;
}

bool readAt(std::ifstream& file, uint64_t offset, void* into, size_t size) {
    // An earlier short read leaves the stream's error bits set, and the seek would then fail even
    // for a good offset.
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file) {
        return false;
    }
    file.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
    // A partly filled buffer counts as failure, so callers do not use half-read headers.
    return static_cast<size_t>(file.gcount()) == size;
}

// Looks for the MIPS register info block, first among the program headers and then, if none has
// it, among the section headers. The first match wins. False means no gp was found or a read
// failed, and gp is left untouched.
bool findElfGp(std::ifstream& file, const uint8_t* header, uint32_t& gp) {
    const elf::Header h = elf::decodeHeader(header);
    uint64_t blockOffset = 0;
    bool found = false;
    for (uint32_t i = 0; i < h.phnum && !found; ++i) {
        uint8_t raw[elf::kProgramHeaderSize];
        if (!readAt(file, elf::entryOffset(h.phoff, i, h.phentsize), raw, sizeof raw)) {
            return false;
        }
        const elf::ProgramHeader ph = elf::decodeProgramHeader(raw);
        if (ph.type == 0x70000000u && ph.filesz >= 24) {
            blockOffset = ph.offset;
            found = true;
        }
    }
    for (uint32_t j = 0; j < h.shnum && !found; ++j) {
        uint8_t raw[elf::kSectionHeaderSize];
        if (!readAt(file, elf::entryOffset(h.shoff, j, h.shentsize), raw, sizeof raw)) {
            return false;
        }
        const elf::SectionHeader sh = elf::decodeSectionHeader(raw);
        if (sh.type == 0x70000006u && sh.size >= 24) {
            blockOffset = sh.offset;
            found = true;
        }
    }
    uint8_t block[24];
    if (!found || !readAt(file, blockOffset, block, sizeof block)) {
        return false;
    }
    // The gp value is the last word of the 24-byte block, at bytes 20 to 23.
    gp = elf::le32(block + 20);
    return true;
}

// The shared body of the guest load calls: resolves the path, loads the image, then completes and
// writes the guest's record. Answers 0 or -1.
int32_t loadElfPartFromHost(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t pathAddress,
                            std::string partName, uint32_t recordAddress) {
    SifHost* host = sifHostOf(runtime);
    if (!rdram || !ctx || !host) {
        return -1;
    }
    const std::string path = pathAddress ? guestString(rdram, pathAddress) : std::string();
    if (path.empty()) {
        return -1;
    }
    const std::string hostPath = resolveSifHostPath(path);
    if (hostPath.empty()) {
        return -1;
    }
    ElfExecData record;
    std::string reason;
    if (!loadElfImage(hostPath, rdram, host->memory(), partName, record, reason)) {
        if (failureLines.fetch_add(1, std::memory_order_relaxed) < kFailureLineCap) {
            std::fprintf(stderr, "[SifLoadElfPart] failed path=\"%s\" host=\"%s\" reason=%s\n", path.c_str(),
                         hostPath.c_str(), reason.c_str());
        }
        return -1;
    }
    // A program without a gp of its own runs with the caller's.
    if (record.gp == 0) {
        record.gp = ctx->gpr32(kRegGp);
    }
    // An ELF names no stack, so the record carries the caller's stack pointer.
    record.sp = ctx->gpr32(kRegSp);
    // The record is optional; without one the program is loaded and the guest just learns that it
    // worked.
    if (recordAddress == 0) {
        return 0;
    }
    const std::span<uint8_t> out = guestSpan(rdram, recordAddress, sizeof record);
    // By now the segments are already in memory, so -1 here does not mean that guest memory is
    // unchanged.
    if (!out.data()) {
        return -1;
    }
    std::memcpy(out.data(), &record, sizeof record);
    return 0;
}

} // namespace

std::string normalizeSifPath(std::string_view text) {
    std::string s(text);
    std::replace(s.begin(), s.end(), '\\', '/');
    // Only the first semicolon is looked at, and digits alone must follow it. "\DATA\MAIN.ELF;1"
    // ends up as "DATA/MAIN.ELF", while "A;B;1" and "A;" keep their semicolons.
    const size_t semicolon = s.find(';');
    if (semicolon != std::string::npos && semicolon + 1 < s.size() &&
        std::all_of(s.begin() + static_cast<std::ptrdiff_t>(semicolon) + 1, s.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        s.resize(semicolon);
    }
    // The result is relative to a device root; text made up of separators alone becomes empty.
    const size_t first = s.find_first_not_of("/\\");
    return first == std::string::npos ? std::string() : s.substr(first);
}

std::string resolveSifHostPath(std::string_view guestPath) {
    if (guestPath.empty()) {
        return {};
    }
    const iop::IopPath parsed = iop::parseIopPath(guestPath);
    const HostPathSet& roots = hostPathSet();
    std::filesystem::path base;
    switch (parsed.kind) {
        case iop::IopPathKind::Host:
            // A device without a root of its own uses the folder of the running ELF; for mc0 that
            // is the folder "mc0" inside it.
            base = roots.host0Root.empty() ? roots.elfDirectory : roots.host0Root;
            break;
        case iop::IopPathKind::Cdrom:
            base = roots.cdrom0Root.empty() ? roots.elfDirectory : roots.cdrom0Root;
            break;
        case iop::IopPathKind::Mc0:
            base = roots.mc0Root.empty() ? roots.elfDirectory / "mc0" : roots.mc0Root;
            break;
        default:
            // Host drive paths would reach any file of the host: refused like rom0 and the rest.
            return {};
    }
    // With neither a device root nor an ELF folder known, host and cdrom paths start from the
    // current directory, or from "." if that cannot be read.
    if (base.empty()) {
        std::error_code error;
        base = std::filesystem::current_path(error);
        if (error) {
            base = ".";
        }
        if (parsed.kind == iop::IopPathKind::Mc0) {
            base /= "mc0";
        }
    }
    // A path that does not stay under the base comes back without a value and becomes an empty
    // string, which loadElfPartFromHost treats as a failure.
    const std::optional<std::filesystem::path> confined =
        confineGuestPath(base, normalizeSifPath(parsed.path));
    return confined ? confined->string() : std::string();
}

// Checks the header, then places the segments one by one. On failure the reason is set and the
// record is untouched, but segments placed before the failing one stay in memory. On success sp is
// 0 for the caller to fill in.
bool loadElfImage(const std::string& hostPath, uint8_t* rdram, PS2Memory& memory, std::string_view partName,
                  ElfExecData& record, std::string& reason) {
    if (hostPath.empty() || !rdram) {
        reason = "invalid path or RDRAM pointer";
        return false;
    }
    std::ifstream file(hostPath, std::ios::binary);
    if (!file.is_open()) {
        reason = "failed to open ELF";
        return false;
    }
    uint8_t header[elf::kHeaderSize];
    if (!readAt(file, 0, header, sizeof header)) {
        reason = "failed to read ELF header";
        return false;
    }
    const elf::Header h = elf::decodeHeader(header);
    if (!elf::hasMagic(header) || h.machine != elf::kMachineMips || h.type != elf::kTypeExecutable) {
        reason = "not a MIPS executable ELF";
        return false;
    }
    // Compared in lower case, so "ALL" does not print the notice below.
    std::string lower(partName);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower != "all") {
        // Parts are not told apart: the whole program is loaded for any part name.
        std::fprintf(stderr, "[SifLoadElfPart] part \"%.*s\" of %s: loading the whole file\n",
                     static_cast<int>(partName.size()), partName.data(), hostPath.c_str());
    }
    if (h.phnum == 0) {
        reason = "ELF has no loadable segments";
        return false;
    }
    bool loaded = false;
    for (uint32_t i = 0; i < h.phnum; ++i) {
        uint8_t raw[elf::kProgramHeaderSize];
        if (!readAt(file, elf::entryOffset(h.phoff, i, h.phentsize), raw, sizeof raw)) {
            reason = "failed to read ELF program headers";
            return false;
        }
        const elf::ProgramHeader ph = elf::decodeProgramHeader(raw);
        const uint32_t type = ph.type;
        const uint32_t offset = ph.offset;
        const uint32_t vaddr = ph.vaddr;
        const uint32_t filesz = ph.filesz;
        const uint32_t memsz = ph.memsz;
        // Type 1 is the ELF's loadable segment; other kinds and segments that take no memory are
        // passed over.
        if (type != 1 || memsz == 0) {
            continue;
        }
        // Without this check the length of the zero fill below would wrap: 0x100 - 0x200 gives
        // 0xFFFFFF00.
        if (filesz > memsz) {
            reason = "ELF segment filesz > memsz";
            return false;
        }
        uint32_t placed;
        // An unmapped address is reported by an exception, which is turned into a reason here so
        // that it does not escape through the guest call.
        try {
            placed = memory.translateAddress(vaddr);
        } catch (const std::exception&) {
            reason = "ELF segment address not mapped";
            return false;
        }
        uint8_t* destination;
        // The mask drops the low 14 bits, so an address in the 16 KB from the scratchpad base
        // matches and goes to that separate buffer instead of RDRAM.
        if ((vaddr & 0xFFFFC000u) == kScratchpadBase) {
            if (uint64_t(placed) + memsz > kScratchpadSize) {
                reason = "ELF scratchpad segment out of range";
                return false;
            }
            uint8_t* scratchpad = memory.scratchpad;
            destination = scratchpad ? scratchpad + placed : nullptr;
        } else {
            // Added in 64 bits, because a huge memsz would wrap in 32: 0x1FFFFF0 + 0xFFFFFFFF
            // would come out as 0x1FFFFEF and look small enough.
            if (uint64_t(placed) + memsz > kRdramSize) {
                reason = "ELF RDRAM segment out of range";
                return false;
            }
            destination = rdram + placed;
        }
        if (filesz > 0 && (!destination || !readAt(file, offset, destination, filesz))) {
            reason = "failed to read ELF segment payload";
            return false;
        }
        if (destination) {
            // Memory beyond the file's bytes must start as zero: with filesz 0x100 and memsz
            // 0x180, the 0x80 bytes from offset 0x100 are cleared.
            std::memset(destination + filesz, 0, memsz - filesz);
        }
        loaded = true;
    }
    // Headers were present, but the loop passed over every one of them.
    if (!loaded) {
        reason = "ELF has no loadable segments";
        return false;
    }
    uint32_t gp = 0;
    // A gp of 0 stands for "none found" and makes loadElfPartFromHost take the caller's.
    record = ElfExecData{elf::decodeHeader(header).entry, findElfGp(file, header, gp) ? gp : 0, 0, 0};
    return true;
}

} // namespace nxr::sif

namespace ps2_syscalls {

using ps2_stubs::argU32;
using ps2_stubs::setReturnS32;

// Takes the path, the part name and the record address. A null or empty part name means "all".
NXR_SIF_STUB(SifLoadElfPart) {
    const uint32_t partAddress = argU32(ctx, 1);
    std::string part = partAddress && rdram ? nxr::sif::guestString(rdram, partAddress) : std::string();
    if (part.empty()) {
        part = "all";
    }
    setReturnS32(ctx,
                 nxr::sif::loadElfPartFromHost(rdram, ctx, runtime, argU32(ctx, 0), part, argU32(ctx, 2)));
}

NXR_SIF_STUB(sceSifLoadElfPart) {
    SifLoadElfPart(rdram, ctx, runtime);
}

NXR_SIF_STUB(sceSifLoadElf) {
    // This call has no part name, so the record address is the second argument, not the third.
    setReturnS32(ctx,
                 nxr::sif::loadElfPartFromHost(rdram, ctx, runtime, argU32(ctx, 0), "all", argU32(ctx, 1)));
}

// Takes the image address, the length of the arguments and their address. Answers the module id,
// or -1.
NXR_SIF_STUB(sceSifLoadModuleBuffer) {
    const uint32_t image = argU32(ctx, 0);
    const uint32_t length = argU32(ctx, 1);
    const uint32_t argumentAddress = argU32(ctx, 2);
    if (!rdram || image == 0) {
        setReturnS32(ctx, -1);
        return;
    }
    std::vector<uint8_t> arguments;
    // With length 0 the argument address is not looked at and may be null.
    if (length != 0) {
        const std::span<uint8_t> bytes = nxr::guestSpan(rdram, argumentAddress, length);
        if (argumentAddress == 0 || length > nxr::sif::kModuleArgumentsMax || !bytes.data()) {
            setReturnS32(ctx, -1);
            return;
        }
        // The module gets a host copy, so the arguments stay the same if guest memory changes
        // during the load.
        arguments.assign(bytes.begin(), bytes.end());
    }
    nxr::sif::SifHost* host = nxr::sif::sifHostOf(runtime);
    if (!host) {
        setReturnS32(ctx, -1);
        return;
    }
    const nxr::iop::IopModuleLoadResult result = host->loadIopModuleBuffer(
        image, arguments.empty() ? nullptr : arguments.data(), static_cast<int32_t>(length));
    // Only a positive id from a handled load is recorded and returned; any other result becomes
    // -1, whatever code the host gave.
    if (result.handled && result.moduleId > 0) {
        nxr::sif::recordEeModuleId(result.moduleId);
        setReturnS32(ctx, result.moduleId);
        return;
    }
    setReturnS32(ctx, -1);
}

} // namespace ps2_syscalls
