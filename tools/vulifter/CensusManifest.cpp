// Reading a census folder: the manifest's programs, their image files and start addresses.

#include "tools/vulifter/CensusManifest.h"

#include <fstream>
#include <sstream>

#include "nxrRuntime/common/JsonReader.h"

namespace nxr::vulifter {

namespace {

// Bounds both the image size and the start addresses below; at 8 bytes a pair it holds 2048 pairs,
// the last one at 0x3FF8.
constexpr uint32_t kMicroMemoryBytes = 0x4000;

// An empty file counts as read: inserting no characters sets the fail bit of `text`, while the
// result comes from `file`, which fails when it cannot be opened.
bool readFile(const std::filesystem::path& path, std::string& out) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    out = text.str();
    return static_cast<bool>(file);
}

// Lowercase only: the name becomes part of the image's file name here and of identifiers such as
// `run_<name>` in the generated C++.
bool isImageName(const std::string& name) {
    if (name.size() != 16) {
        return false;
    }
    for (char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace

// Images are appended in manifest order without clearing `images`. The first bad program stops the
// reading, and those before it stay in the vector, so use the result only on true.
bool readCensusManifest(const std::filesystem::path& folder, std::vector<CensusImage>& images,
                        std::string& error) {
    const auto manifestPath = folder / "manifest.json";
    std::string text;
    if (!readFile(manifestPath, text)) {
        error = "cannot read " + manifestPath.string();
        return false;
    }
    JsonValue document;
    if (!parseJsonDocument(text, document)) {
        error = manifestPath.string() + " is not valid JSON";
        return false;
    }
    const JsonValue* programs = document.find("programs");
    if (programs == nullptr || programs->kind != JsonKind::Array) {
        error = manifestPath.string() + " has no \"programs\" array";
        return false;
    }
    for (const JsonValue& program : programs->items) {
        CensusImage image;
        const JsonValue* crc = program.find("crc");
        if (crc == nullptr || crc->kind != JsonKind::String || !isImageName(crc->string)) {
            error = manifestPath.string() + ": a program without a 16-digit \"crc\"";
            return false;
        }
        image.name = crc->string;
        // The file name is made from the crc, never taken from the manifest: it stays in the folder.
        const auto imagePath = folder / ("vu1_" + image.name + ".bin");
        std::string bytes;
        if (!readFile(imagePath, bytes)) {
            error = "cannot read " + imagePath.string();
            return false;
        }
        // An empty file passes and leaves `codeHi` at 0; the lifter's fetch then refuses every
        // start address in it.
        if (bytes.size() > kMicroMemoryBytes || bytes.size() % 8 != 0) {
            error = imagePath.string() + " is not a VU1 micro-memory image";
            return false;
        }
        image.bytes.assign(bytes.begin(), bytes.end());
        // The last pair with a non-zero byte wins, so zero pairs between code count and trailing
        // ones do not: with the last such byte at 0x1C, its pair starts at 0x18 and `codeHi`
        // becomes 0x20.
        for (uint32_t offset = 0; offset + 8 <= image.bytes.size(); offset += 8) {
            for (uint32_t b = 0; b < 8; ++b) {
                if (image.bytes[offset + b] != 0) {
                    image.codeHi = offset + 8;
                    break;
                }
            }
        }
        const JsonValue* entries = program.find("entries");
        if (entries == nullptr || entries->kind != JsonKind::Array) {
            error = manifestPath.string() + ": program " + image.name + " has no \"entries\"";
            return false;
        }
        for (const JsonValue& entry : entries->items) {
            const JsonValue* pc = entry.find("pc");
            // The range tests come before the casts, since converting an out-of-range double to
            // uint32_t is undefined. The last test catches fractions: 8.5 truncates to 8, passes
            // the multiple-of-8 test, then differs from 8.0.
            if (pc == nullptr || pc->kind != JsonKind::Number || pc->number < 0 ||
                pc->number >= kMicroMemoryBytes || static_cast<uint32_t>(pc->number) % 8 != 0 ||
                static_cast<double>(static_cast<uint32_t>(pc->number)) != pc->number) {
                error = manifestPath.string() + ": program " + image.name +
                        " has a start address that is not a pair";
                return false;
            }
            // Duplicates are kept, as the lifter collects block heads in a set. An empty list is
            // accepted here but refused by `Lifter::run`.
            image.entries.push_back(static_cast<uint32_t>(pc->number));
        }
        images.push_back(std::move(image));
    }
    return true;
}

} // namespace nxr::vulifter
