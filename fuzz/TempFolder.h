#pragma once
// A folder of the fuzzer's own for files a target writes, in memory when it can be (a file
// rewritten on disk at every run is flushed at every run); it goes when the fuzzer exits.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace fuzzsupport {

inline const std::filesystem::path& tempFolder(const std::string& name) {
    struct Folder {
        std::filesystem::path path;
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder = [&] {
        std::error_code ec;
        std::string pattern = (std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm/" : "/tmp/") + name + "-XXXXXX";
        return Folder{mkdtemp(pattern.data())};
    }();
    return folder.path;
}

} // namespace fuzzsupport
