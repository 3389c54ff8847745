#pragma once

// Unpacking a disc image into the disc folder on a worker thread, with progress, cancellation, a
// free-space check and the marker that lets later starts skip the work while the image stays the
// same.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace nxr::launcher {

inline constexpr std::string_view kUnpackMarkerName = ".extracted_from_iso";
// What the marker holds while an unpack runs: files of the right size are trusted only when a
// previous unpack of this very image was interrupted.
inline constexpr std::string_view kUnpackInProgressPrefix = "in progress: ";
inline constexpr size_t kUnpackChunkBytes = 4u << 20;

inline constexpr std::string_view kUnpackCancelledText = "Unpacking was cancelled.";

// Shared by the UI thread and the worker. The worker stores total, adds to done and sets failed and
// finished (finished last, on every path); the UI sets cancel. message is written before finished.
struct UnpackJob {
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> cancel{false};
    std::string message;
};

// True when the disc folder's marker holds exactly the image's current fingerprint.
bool isDiscUnpacked(const std::filesystem::path& imagePath, const std::filesystem::path& discFolder);

// The worker body: unpacks every file of the image below discFolder and reports only through job.
void unpackDisc(std::filesystem::path imagePath, std::filesystem::path discFolder, UnpackJob* job);

} // namespace nxr::launcher
