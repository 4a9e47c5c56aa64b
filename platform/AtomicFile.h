#pragma once
// Whole-file reads and atomic writes: a reader never sees a half-written file, and a failed
// write leaves the old contents in place.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The file's bytes, or nullopt when it cannot be read.
std::optional<std::string> readFileContents(const std::filesystem::path& path);

// Writes a temporary file beside the target with the given mode, syncs it and renames it
// over the target. Missing parent folders are made. Answers whether the file now holds `data`.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644);

} // namespace platform
