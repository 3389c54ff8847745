// The C string functions over guest strings, worked in place in host memory. A guest string that
// reaches the end of its memory (RDRAM or the scratchpad) without a NUL ends there, as if a NUL
// followed: scans never leave the host buffer, and copies never write past the destination's memory.
// Pointer results are the guest's own argument plus the offset of the match, so segment bits and
// scratchpad addresses come back as the guest passed them.

#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/StubLog.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace ps2_stubs {
namespace {

// A guest string in place: its bytes before the NUL (or the end of its memory) and the room there.
struct GuestString {
    uint8_t* data;
    uint32_t length;   // bytes before the terminator
    uint32_t capacity; // bytes from the start to the end of its memory
};

GuestString inPlace(const GuestSpan& region) {
    const void* nul = std::memchr(region.data, 0, region.size);
    const uint32_t length =
        nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - region.data) : region.size;
    return {region.data, length, region.size};
}

std::string_view view(const GuestString& s) {
    return {reinterpret_cast<const char*>(s.data), s.length};
}

// Writes count bytes of text at dest and then a NUL, as far as the destination's memory reaches.
void writeTerminated(const GuestString& dest, uint32_t at, const uint8_t* text, uint32_t count) {
    if (at >= dest.capacity) {
        return;
    }
    const uint32_t n = std::min(count, dest.capacity - at);
    std::memmove(dest.data + at, text, n);
    if (at + n < dest.capacity) {
        dest.data[at + n] = 0;
    }
}

// Byte i of a string, NUL past its end.
int charAt(const GuestString& s, uint32_t i) {
    return i < s.length ? s.data[i] : 0;
}

int compare(const GuestString& a, const GuestString& b, uint32_t limit) {
    for (uint32_t i = 0; i < limit; ++i) {
        const int ca = charAt(a, i);
        const int cb = charAt(b, i);
        if (ca != cb) {
            return ca - cb;
        }
        if (ca == 0) {
            return 0;
        }
    }
    return 0;
}

// The two pointer arguments of a copy or comparison; logs and answers false when either is unusable.
struct Pair {
    GuestSpan first;
    GuestSpan second;
};

bool translatePair(nxr::LogRateLimiter& limit, const char* stub, const GuestMemoryView& memory,
                   const R5900Context* ctx, const char* label1, const char* label2, Pair& out) {
    out.first = memory.regionAt(argU32(ctx, 0));
    out.second = memory.regionAt(argU32(ctx, 1));
    if (out.first && out.second) {
        return true;
    }
    logInvalidPointers(limit, stub, {label1, argU32(ctx, 0), static_cast<bool>(out.first)},
                       {label2, argU32(ctx, 1), static_cast<bool>(out.second)});
    return false;
}

bool translateCopy(nxr::LogRateLimiter& limit, const char* stub, const GuestMemoryView& memory,
                   const R5900Context* ctx, Pair& out) {
    return translatePair(limit, stub, memory, ctx, " Dest: ", ", Src: ", out);
}

// Like the host functions on an unusable pointer: 1 when the first string is the bad one, else -1.
bool translateCompare(nxr::LogRateLimiter& limit, const char* stub, const GuestMemoryView& memory,
                      R5900Context* ctx, Pair& out) {
    if (translatePair(limit, stub, memory, ctx, " Str1: ", ", Str2: ", out)) {
        return true;
    }
    setReturnS32(ctx, out.first ? -1 : 1);
    return false;
}

} // namespace

void strlen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    const GuestSpan region = GuestMemoryView(rdram, runtime).regionAt(argU32(ctx, 0));
    if (!region) {
        logInvalidAddress(limit, "strlen", argU32(ctx, 0));
        setReturnU32(ctx, 0);
        return;
    }
    setReturnU32(ctx, inPlace(region).length);
}

void strcpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    Pair p;
    if (translateCopy(limit, "strcpy", GuestMemoryView(rdram, runtime), ctx, p)) {
        const GuestString source = inPlace(p.second);
        writeTerminated({p.first.data, 0, p.first.size}, 0, source.data, source.length);
    }
    setReturnFirstArg(ctx);
}

void strncpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    Pair p;
    if (translateCopy(limit, "strncpy", GuestMemoryView(rdram, runtime), ctx, p)) {
        // Exactly n bytes: the source up to its NUL, then zeros.
        const uint32_t n = std::min(argU32(ctx, 2), p.first.size);
        const GuestString source = inPlace(p.second);
        const uint32_t copied = std::min(source.length, n);
        std::memmove(p.first.data, source.data, copied);
        std::memset(p.first.data + copied, 0, n - copied);
    }
    setReturnFirstArg(ctx);
}

void strcat(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    Pair p;
    if (translateCopy(limit, "strcat", GuestMemoryView(rdram, runtime), ctx, p)) {
        const GuestString dest = inPlace(p.first);
        const GuestString source = inPlace(p.second);
        writeTerminated(dest, dest.length, source.data, source.length);
    }
    setReturnFirstArg(ctx);
}

void strncat(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    Pair p;
    if (translateCopy(limit, "strncat", GuestMemoryView(rdram, runtime), ctx, p)) {
        const GuestString dest = inPlace(p.first);
        const GuestString source = inPlace(p.second);
        writeTerminated(dest, dest.length, source.data, std::min(source.length, argU32(ctx, 2)));
    }
    setReturnFirstArg(ctx);
}

void strcmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    Pair p;
    if (translateCompare(limit, "strcmp", GuestMemoryView(rdram, runtime), ctx, p)) {
        setReturnS32(ctx, compare(inPlace(p.first), inPlace(p.second), UINT32_MAX));
    }
}

void strncmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    Pair p;
    if (translateCompare(limit, "strncmp", GuestMemoryView(rdram, runtime), ctx, p)) {
        setReturnS32(ctx, compare(inPlace(p.first), inPlace(p.second), argU32(ctx, 2)));
    }
}

void strcasecmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const GuestMemoryView memory(rdram, runtime);
    const std::string a = memory.readString(argU32(ctx, 0), kMaxGuestFormatBytes);
    const std::string b = memory.readString(argU32(ctx, 1), kMaxGuestFormatBytes);
    const size_t shorter = std::min(a.size(), b.size());
    for (size_t i = 0; i < shorter; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            setReturnS32(ctx, ca - cb);
            return;
        }
    }
    setReturnS32(ctx, static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size()));
}

namespace {

// strchr and strrchr: the terminator itself is found when searching for 0.
void findChar(const char* stub, nxr::LogRateLimiter& limit, bool last, uint8_t* rdram, R5900Context* ctx,
              PS2Runtime* runtime) {
    const uint32_t address = argU32(ctx, 0);
    const GuestSpan region = GuestMemoryView(rdram, runtime).regionAt(address);
    if (!region) {
        logInvalidAddress(limit, stub, address);
        setReturnU32(ctx, 0);
        return;
    }
    const GuestString s = inPlace(region);
    const char wanted = static_cast<char>(argU32(ctx, 1));
    size_t at;
    if (wanted == 0) {
        at = s.length < s.capacity ? s.length : std::string_view::npos;
    } else {
        at = last ? view(s).rfind(wanted) : view(s).find(wanted);
    }
    setReturnU32(ctx, at == std::string_view::npos ? 0 : address + static_cast<uint32_t>(at));
}

} // namespace

void strchr(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    findChar("strchr", limit, false, rdram, ctx, runtime);
}

void strrchr(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    findChar("strrchr", limit, true, rdram, ctx, runtime);
}

void strstr(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static nxr::LogRateLimiter limit(kStubLogEvery);
    Pair p;
    if (!translatePair(limit, "strstr", GuestMemoryView(rdram, runtime), ctx,
                       " Haystack: ", ", Needle: ", p)) {
        setReturnU32(ctx, 0);
        return;
    }
    const size_t at = view(inPlace(p.first)).find(view(inPlace(p.second)));
    setReturnU32(ctx, at == std::string_view::npos ? 0 : argU32(ctx, 0) + static_cast<uint32_t>(at));
}

} // namespace ps2_stubs
