#pragma once
// Whole-file reads and atomic writes: a reader never sees a half-written file, and a failed
// write leaves the old contents in place.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The file's bytes, or nullopt when it cannot be read.
std::optional<std::string> readFileContents(const std::filesystem::path& path);

// The bytes of a regular file (a link is followed) of at most `maxBytes`. nullopt when it
// cannot be read whole: `problem`, when given, then says why, and is left empty when the file
// does not exist. A device, a pipe or a folder is never read.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::string* problem = nullptr);

// Writes a temporary file beside the target with the given mode, syncs it and renames it
// over the target. Missing parent folders are made. Answers whether the file now holds `data`;
// `error`, when given, says why not. Temporaries that an interrupted write of the same target
// left behind are removed first.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644,
                         std::string* error = nullptr);

// Removes the temporaries of the target that no writer holds any more (a write that was
// killed). A temporary that a write in progress uses, in this process or another, stays.
void removeStaleTemporaries(const std::filesystem::path& path);

// Moves a damaged file aside to NAME.damaged, or NAME.damaged.N numbered after the newest one
// kept before, never over one. Only the newest few are kept: older ones are removed. The new
// name, or nullopt (with `error` set) when it could not be moved.
std::optional<std::filesystem::path> moveAsideDamagedFile(const std::filesystem::path& path,
                                                          std::string* error = nullptr);
// The same for a file that stays in use: its present bytes are kept under that name as well.
std::optional<std::filesystem::path> keepCopyOfDamagedFile(const std::filesystem::path& path,
                                                           std::string* error = nullptr);

// One console line for a file found damaged, saying what is wrong and where it is kept.
void reportDamagedFile(const std::filesystem::path& path, const std::string& problem,
                       const std::filesystem::path& keptAs);
// One console line for a write that failed, naming the file and the error.
void reportFailedWrite(const std::filesystem::path& path, const std::string& error);

} // namespace platform
