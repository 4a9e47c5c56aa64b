/*
 * Runs programs as child processes and collects their exit status and output. spawn starts a child
 * that writes to a log file, and waitFor polls it until it ends or its time is up. DevServer and
 * runSample both build on this pair: the server's address is read from its own log, and the sample
 * gets it as an argument.
 */
#include "tests/app/SampleRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace sampletest {

std::filesystem::path flowPath(const std::string& name) {
    return std::filesystem::path(KX_SOURCE_DIR) / "tests" / "app" / "flows" / name;
}

std::string readText(const std::filesystem::path& path) {
    // A file that cannot be opened reads as empty text, so DevServer can poll a log that does not
    // exist yet.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& folder,
            const std::filesystem::path& outputFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they are added: standard error copies the descriptor already
    // redirected to the file. Added earlier, it would copy the parent's standard output.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which must stay unchanged until posix_spawn
    // returns.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // args[0] is taken as a path, with no search through PATH, so argv must hold at least the
    // program.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitFor(pid_t pid, double timeoutSeconds) {
    // Catches the -1 of a failed spawn; waitpid would take -1 to mean any child.
    if (pid <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise stay behind as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

DevServer::DevServer(const std::filesystem::path& folder) {
    auto log = folder / "devserver.log";
    // Port 0 lets the system pick a free port, so the real one has to be read from the log.
    pid_ = spawn({KX_DEVSERVER_PATH, "--port", "0", "--db", (folder / "devserver.db").string()}, folder, log);
    const std::regex listening(R"(listening on (http://127\.0\.0\.1:\d+))");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        std::smatch m;
        std::string text = readText(log);
        if (std::regex_search(text, m, listening)) {
            url_ = m[1];
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

DevServer::~DevServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (waitFor(pid_, 10) == -1) kill(pid_, SIGKILL);
}

RunResult runSample(const std::filesystem::path& folder, const std::string& serverURL,
                    const std::filesystem::path& script, const std::string& sandbox) {
    // Counts over the whole process, so two runs in one folder write to different logs.
    static int runs = 0;
    auto log = folder / ("kxsample-" + std::to_string(++runs) + ".log");
    std::vector<std::string> argv{KX_KXSAMPLE_PATH, "--headless", "--sandbox", (folder / sandbox).string(), "--script",
                                  script.string()};
    if (!serverURL.empty()) argv.insert(argv.end(), {"--server", serverURL});
    RunResult r;
    r.status = waitFor(spawn(argv, folder, log), 240);
    r.output = readText(log);
    return r;
}

} // namespace sampletest
