#include "platform/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/Console.h"

namespace platform {

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryRandomChars = 6;  // mkstemp's XXXXXX
constexpr int kTemporaryAttempts = 100;
constexpr std::string_view kDamagedMark = ".damaged";
constexpr std::size_t kKeptDamagedCopies = 5;

// Held while a temporary is made and locked, and while stale ones are looked for, so that a
// temporary of this process is never seen before its writer holds its lock.
std::mutex gTemporariesMutex;

std::string errnoText(int error) { return std::strerror(error); }

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Closes the descriptor on every return path; copying is deleted because two owners would close
// the same number twice. A negative value is held but not closed, so a failed open can be wrapped
// first and tested afterwards.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Whether the name still leads to the open file (neither removed nor replaced since it was opened).
bool stillNamed(int fd, const std::string& name) {
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(name.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

void removeStaleTemporariesLocked(const std::filesystem::path& path) {
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string prefix = path.filename().string() + std::string(kTemporaryMark);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* entry = ::readdir(d)) {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + kTemporaryRandomChars || !name.starts_with(prefix)) continue;
        const std::string candidate = (dir / name).string();
        FileDescriptor fd(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0) continue;
        // A live writer holds its temporary locked until it has been renamed over the target.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (stillNamed(fd.get(), candidate)) ::unlink(candidate.c_str());
    }
    ::closedir(d);
}

} // namespace

std::optional<std::string> readFileContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes, std::string* problem) {
    setError(problem, "");
    // Non-blocking, so that opening a pipe never waits for a writer.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno != ENOENT && errno != ENOTDIR) setError(problem, errnoText(errno));
        return std::nullopt;
    }
    struct stat st {};
    // The type and size are asked of the open descriptor, so they describe the very file that is
    // read, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
        setError(problem, errnoText(errno));
        return std::nullopt;
    }
    const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
    if (!S_ISREG(st.st_mode)) {
        setError(problem, "not a regular file");
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        setError(problem, tooLarge);
        return std::nullopt;
    }
    // The file may grow while it is read: never take more than the limit.
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            // With maxBytes 100 and a file of 100 bytes, the full buffer grows to 101. A read of 0
            // then ends the loop, while one more byte fills the buffer and lands here as too
            // large.
            if (bytes.size() > maxBytes) {
                setError(problem, tooLarge);
                return std::nullopt;
            }
            bytes.resize(std::min(maxBytes + 1, std::max<std::size_t>(bytes.size() * 2, 4096)));
        }
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            setError(problem, errnoText(errno));
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

void removeStaleTemporaries(const std::filesystem::path& path) {
    std::lock_guard lock(gTemporariesMutex);
    removeStaleTemporariesLocked(path);
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode, std::string* error) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        setError(error, "cannot make the folder " + path.parent_path().string() + ": " + ec.message());
        return false;
    }

    // A cleaner in another process may take a fresh temporary for a stale one in the moment
    // before it is locked, and remove it. Once its writer holds the lock, a temporary that still
    // bears its name is safe; one that lost its name is given up for a new one.
    std::string tmp;
    int rawFd = -1;
    for (int attempt = 0; attempt < kTemporaryAttempts && rawFd < 0; ++attempt) {
        tmp = path.string() + std::string(kTemporaryMark) + std::string(kTemporaryRandomChars, 'X');
        std::lock_guard lock(gTemporariesMutex);
        removeStaleTemporariesLocked(path);
        rawFd = mkstemp(tmp.data());
        if (rawFd < 0) {
            setError(error, "cannot make a temporary file beside it: " + errnoText(errno));
            return false;
        }
        // Held until the rename, so that no cleaner takes this temporary for a stale one.
        if (::flock(rawFd, LOCK_EX) != 0) {
            setError(error, "cannot lock the temporary file " + tmp + ": " + errnoText(errno));
            ::close(rawFd);
            ::unlink(tmp.c_str());
            return false;
        }
        if (!stillNamed(rawFd, tmp)) {
            ::close(rawFd);
            rawFd = -1;
        }
    }
    if (rawFd < 0) {
        setError(error, "cannot keep a temporary file beside it: other processes keep removing them");
        return false;
    }
    FileDescriptor fd(rawFd);
    auto fail = [&](const char* step) {
        setError(error, std::string(step) + ": " + errnoText(errno));
        ::unlink(tmp.c_str());
        return false;
    };
    if (fchmod(fd.get(), mode) != 0) return fail("cannot set the mode of the temporary file");
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return fail("cannot write the temporary file");
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (fsync(fd.get()) != 0) return fail("cannot sync the temporary file");
    if (std::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot rename the temporary file over it");
    return true;
}

namespace {

// The number of a kept copy's name: 0 for NAME.damaged, N for NAME.damaged.N; nullopt for any
// other name. Numbers far beyond any count of copies are not ours.
std::optional<std::uint64_t> damagedCopyNumber(std::string_view name, std::string_view base) {
    if (!name.starts_with(base)) return std::nullopt;
    name.remove_prefix(base.size());
    if (name.empty()) return 0;
    if (name.size() < 2 || name.size() > 16 || name[0] != '.' || name[1] == '0') return std::nullopt;
    std::uint64_t n = 0;
    for (char c : name.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// The numbers of the copies kept beside the file, oldest first.
std::vector<std::uint64_t> damagedCopyNumbers(const std::filesystem::path& dir, std::string_view base) {
    std::vector<std::uint64_t> numbers;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(d))
            if (auto n = damagedCopyNumber(entry->d_name, base)) numbers.push_back(*n);
        ::closedir(d);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string damagedCopyName(const std::string& base, std::uint64_t n) {
    return n == 0 ? base : base + "." + std::to_string(n);
}

// Places the file under the name after the newest copy kept before, never over one, then lets
// the oldest go beyond kKeptDamagedCopies. `place` answers 0 or an errno value.
std::optional<std::filesystem::path> keepDamaged(const std::filesystem::path& path, std::string* error,
                                                 const std::function<int(const char* from, const char* to)>& place) {
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string baseName = path.filename().string() + std::string(kDamagedMark);
    const std::string base = path.string() + std::string(kDamagedMark);
    const auto kept = damagedCopyNumbers(dir, baseName);
    std::uint64_t n = kept.empty() ? 0 : kept.back() + 1;
    // Another process may take the same name at the same moment: the next one is tried.
    for (int attempt = 0; attempt < 100; ++attempt, ++n) {
        const std::string to = damagedCopyName(base, n);
        const int failed = place(path.c_str(), to.c_str());
        if (failed == EEXIST) continue;
        if (failed != 0) {
            setError(error, "cannot keep it aside as " + to + ": " + errnoText(failed));
            return std::nullopt;
        }
        auto all = damagedCopyNumbers(dir, baseName);
        for (std::size_t i = 0; i + kKeptDamagedCopies < all.size(); ++i)
            ::unlink(damagedCopyName(base, all[i]).c_str());  // a folder of that name stays
        return to;
    }
    setError(error, "cannot keep it aside: other processes keep taking the names of " + base);
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> moveAsideDamagedFile(const std::filesystem::path& path, std::string* error) {
    return keepDamaged(path, error, [](const char* from, const char* to) {
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS) return errno;
        // A file system without no-replace renames: a hard link fails just as safely on a taken name.
        if (::link(from, to) != 0) return errno;
        return ::unlink(from) == 0 ? 0 : errno;
    });
}

std::optional<std::filesystem::path> keepCopyOfDamagedFile(const std::filesystem::path& path, std::string* error) {
    // A second name for the same bytes: the atomic write that follows gives the file new ones.
    return keepDamaged(path, error, [](const char* from, const char* to) { return ::link(from, to) == 0 ? 0 : errno; });
}

void reportDamagedFile(const std::filesystem::path& path, const std::string& problem,
                       const std::filesystem::path& keptAs) {
    Console::write("The file " + path.string() + " is damaged (" + problem + "); it is kept as " + keptAs.string() + ".");
}

// Adds the closing period itself, so the error is passed without one, as writeFileAtomically
// builds it.
void reportFailedWrite(const std::filesystem::path& path, const std::string& error) {
    Console::write("The file " + path.string() + " could not be written: " + error + ".");
}

} // namespace platform
