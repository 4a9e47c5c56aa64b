/*
 * Reads whole files, replaces files through a temporary made beside them, and moves damaged files
 * out of the way. A write clears abandoned temporaries, makes and locks its own, fills and syncs
 * it, then renames it over the target. The flock on a temporary is what tells a live write from an
 * abandoned one; gTemporariesMutex covers the moment between making and locking it within this
 * process. Failures come back as false or nullopt, with a text through an optional out parameter
 * where the function has one.
 */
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
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/Console.h"

namespace platform {

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryRandomChars = 6;  // mkstemp's XXXXXX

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

// Call with gTemporariesMutex held. The mutex is not recursive, so this half takes no lock itself
// and writeFileAtomically can clean while it already holds it.
void removeStaleTemporariesLocked(const std::filesystem::path& path) {
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string prefix = path.filename().string() + std::string(kTemporaryMark);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* entry = ::readdir(d)) {
        const std::string_view name = entry->d_name;
        // For a target a.json the prefix is a.json.tmp- (11 characters), so only names of 17
        // characters are considered: a.json.tmp-Ab12Cd passes, a.json.tmp-old does not.
        if (name.size() != prefix.size() + kTemporaryRandomChars || !name.starts_with(prefix)) continue;
        const std::string candidate = (dir / name).string();
        FileDescriptor fd(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0) continue;
        // A live writer holds its temporary locked until it has been renamed over the target.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Between the open and the lock a writer may have renamed this file over the target, which
        // leaves the descriptor on the live target. The unlink goes ahead only if the name still
        // leads to the locked file, judged by device and inode.
        struct stat opened {}, named {};
        if (::fstat(fd.get(), &opened) == 0 && ::lstat(candidate.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
            ::unlink(candidate.c_str());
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

    std::string tmp = path.string() + std::string(kTemporaryMark) + std::string(kTemporaryRandomChars, 'X');
    int rawFd = -1;
    {
        std::lock_guard lock(gTemporariesMutex);
        removeStaleTemporariesLocked(path);
        // mkstemp writes the characters it chose into tmp, so from here on tmp is the real name
        // for the messages, the unlink and the rename.
        rawFd = mkstemp(tmp.data());
        // Held until the rename, so that no cleaner takes this temporary for a stale one.
        if (rawFd >= 0 && ::flock(rawFd, LOCK_EX) != 0) {
            setError(error, "cannot lock the temporary file " + tmp + ": " + errnoText(errno));
            ::close(rawFd);
            ::unlink(tmp.c_str());
            return false;
        }
    }
    if (rawFd < 0) {
        setError(error, "cannot make a temporary file beside it: " + errnoText(errno));
        return false;
    }
    FileDescriptor fd(rawFd);
    // The message is built before the unlink, because unlink may overwrite errno.
    auto fail = [&](const char* step) {
        setError(error, std::string(step) + ": " + errnoText(errno));
        ::unlink(tmp.c_str());
        return false;
    };
    // mkstemp makes the file accessible to its owner only, and fchmod, unlike the mode given to
    // open, is not cut down by the umask.
    if (fchmod(fd.get(), mode) != 0) return fail("cannot set the mode of the temporary file");
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so one is supplied for the message.
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return fail("cannot write the temporary file");
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Synced before the rename, so that the target's name is not given to contents still waiting
    // to reach the disk.
    if (fsync(fd.get()) != 0) return fail("cannot sync the temporary file");
    if (std::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot rename the temporary file over it");
    return true;
}

std::optional<std::filesystem::path> moveAsideDamagedFile(const std::filesystem::path& path, std::string* error) {
    const std::string base = path.string() + ".damaged";
    // Tries x.damaged, then x.damaged.1 up to x.damaged.9999. Only a taken name moves on to the
    // next one; another error ends the search at once.
    for (int n = 0; n < 10000; ++n) {
        const std::string to = n == 0 ? base : base + "." + std::to_string(n);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
        if (errno == EEXIST) continue;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without no-replace renames: a hard link fails just as safely on a taken name.
            if (::link(path.c_str(), to.c_str()) == 0) {
                if (::unlink(path.c_str()) == 0) return to;
            } else if (errno == EEXIST) {
                continue;
            }
        }
        setError(error, "cannot move it aside to " + to + ": " + errnoText(errno));
        return std::nullopt;
    }
    setError(error, "cannot move it aside: every name of " + base + " is taken");
    return std::nullopt;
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
