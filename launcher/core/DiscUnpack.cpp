#include "launcher/core/DiscUnpack.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "launcher/core/IsoImage.h"
#include "launcher/platform/LauncherOs.h"
#include "nxrRuntime/common/RegularFile.h"

namespace nxr::launcher {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMarkerMaxBytes = 64 << 10;

std::string readMarker(const fs::path& discFolder) {
    std::string text;
    if (readRegularFile(discFolder / kUnpackMarkerName, kMarkerMaxBytes, text) != RegularFileError::None)
        return {};
    return text;
}

void writeMarker(const fs::path& discFolder, std::string_view text) {
    const fs::path marker = discFolder / kUnpackMarkerName;
    try {
        replaceFileDurably(marker, temporaryFileFor(marker), text, "Write marker", "Replace marker");
    } catch (const std::exception&) {
        // Without a marker the next start unpacks again, which costs little with the tree in place.
    }
}

[[noreturn]] void cannotWrite(const fs::path& path) {
    throw std::runtime_error("Cannot write " + path.string());
}

// Creates the folders between discFolder and the file, refusing to go through a symbolic link that
// someone placed in the tree (it could lead the writes anywhere).
void makeParentFolders(const fs::path& discFolder, const fs::path& relative) {
    fs::path current = discFolder;
    const fs::path parent = relative.parent_path();
    for (const fs::path& part : parent) {
        current /= part;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(current, error);
        if (status.type() == fs::file_type::directory)
            continue;
        if (status.type() != fs::file_type::not_found)
            cannotWrite(discFolder / relative);
        if (!fs::create_directory(current, error) && error)
            throw fs::filesystem_error("create_directories", current, error);
    }
}

class OutputFile {
public:
    explicit OutputFile(const fs::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)) {
        if (fd_ < 0)
            cannotWrite(path);
    }
    ~OutputFile() { ::close(fd_); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool write(const uint8_t* bytes, size_t count) {
        while (count > 0) {
            const ssize_t n = ::write(fd_, bytes, count);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

void copyFile(const RegularFile& image, const IsoFile& file, const fs::path& output,
              std::vector<uint8_t>& buffer, UnpackJob& job) {
    OutputFile out(output);
    uint64_t remaining = file.entry.size;
    uint64_t offset = uint64_t{file.entry.lba} * kIsoBlockBytes;
    while (remaining > 0) {
        if (job.cancel.load())
            throw std::runtime_error(std::string(kUnpackCancelledText));
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), remaining));
        readIsoExact(image, offset, buffer.data(), n);
        if (!out.write(buffer.data(), n))
            throw std::runtime_error("Writing failed (disk full?): " + output.string());
        job.done += n;
        remaining -= n;
        offset += n;
    }
    if (!out.close())
        throw std::runtime_error("Writing failed (disk full?): " + output.string());
}

void unpackInto(const fs::path& imagePath, const fs::path& discFolder, UnpackJob& job) {
    RegularFileError openError = RegularFileError::None;
    const RegularFile image = RegularFile::open(imagePath, openError);
    if (!image.isOpen())
        throw std::runtime_error("The ISO file cannot be opened.");
    const std::vector<IsoFile> files = collectIsoFiles(image, readIsoVolume(image));
    uint64_t total = 0;
    for (const IsoFile& file : files)
        total += file.entry.size;
    job.total = total;

    const std::string fingerprint = isoFingerprint(imagePath);
    const std::string inProgress = std::string(kUnpackInProgressPrefix) + fingerprint;
    const std::string previous = readMarker(discFolder);
    const bool trustPresentFiles = previous == fingerprint || previous == inProgress;
    std::error_code ignored;
    fs::remove(discFolder / kUnpackMarkerName, ignored);

    const std::optional<uint64_t> available = availableSpace(discFolder.parent_path());
    if (available && *available < total) {
        throw std::runtime_error("Not enough free disk space to unpack the disc (" +
                                 std::to_string(total >> 30) + " GB needed).");
    }
    std::error_code error;
    if (!fs::create_directories(discFolder, error) && error)
        throw fs::filesystem_error("create_directories", discFolder, error);
    writeMarker(discFolder, inProgress);

    std::vector<uint8_t> buffer(kUnpackChunkBytes);
    for (const IsoFile& file : files) {
        const fs::path output = discFolder / file.relativePath;
        makeParentFolders(discFolder, file.relativePath);
        std::error_code statusError;
        const fs::file_status status = fs::symlink_status(output, statusError);
        if (trustPresentFiles && status.type() == fs::file_type::regular &&
            fs::file_size(output, statusError) == file.entry.size && !statusError) {
            job.done += file.entry.size;
            continue;
        }
        if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular)
            cannotWrite(output);
        copyFile(image, file, output, buffer, job);
    }
    writeMarker(discFolder, fingerprint);
}

} // namespace

bool isDiscUnpacked(const fs::path& imagePath, const fs::path& discFolder) {
    std::string marker;
    if (readRegularFile(discFolder / kUnpackMarkerName, kMarkerMaxBytes, marker) != RegularFileError::None)
        return false;
    return marker == isoFingerprint(imagePath);
}

void unpackDisc(fs::path imagePath, fs::path discFolder, UnpackJob* job) {
    try {
        unpackInto(imagePath, discFolder, *job);
    } catch (const std::exception& error) {
        job->message = error.what();
        job->failed = true;
    }
    job->finished = true;
}

} // namespace nxr::launcher
