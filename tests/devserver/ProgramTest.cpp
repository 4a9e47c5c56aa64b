// The devserver program itself: its exit codes, its default database and its shutdown.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/TestSandbox.h"

// Runs the devserver program as a child process and judges it from outside: by its stderr, its
// HTTP replies, its exit code and the database file it leaves. A test spawns the child, reads or
// closes the pipe that carries its stderr, then waits for it to end. The serving test asks for
// port 0, so it must find the real port in the log before it can connect. The caller owns both the
// process id and the read end of the pipe.
extern char** environ;

namespace devserver_test {
namespace {

// If the pipe cannot be made both members stay -1. If only the spawn fails, pid is -1 but stderrFd
// is open.
struct Child {
    pid_t pid = -1;
    int stderrFd = -1;
};

// Starts the program with its stderr on a pipe, the environment extended by `env`.
Child spawnDevserver(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);

    std::vector<std::string> argStrings = {KX_DEVSERVER_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // The pointers refer into the string vectors, so those must be complete before the first
    // pointer is taken and must outlive the spawn call.
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The test's variables go ahead of the inherited ones, so a lookup from the front finds them
    // first: an empty KXStoreKey hides one set in the developer's shell.
    std::vector<std::string> envStrings = env;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    Child child;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end. While it is open, reading never meets the
    // end of the stream, and readUntil would run to its full 20 seconds.
    close(fds[1]);
    child.stderrFd = fds[0];
    return child;
}

// Reads stderr until the pattern matches (to the end without one), the program ends or time
// runs out. The match refers into `text`.
void readUntil(int fd, std::string& text, const std::regex* pattern, std::smatch* match = nullptr) {
    text.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch m;
        if (pattern && std::regex_search(text, m, *pattern)) {
            if (match) *match = m;
            return;
        }
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 200 ms lets the loop look at the deadline again even when the
        // program stays silent.
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[512];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Ends a server that a failed assertion left running; it would wait for its signal forever.
struct KillUnlessReaped {
    pid_t pid;
    bool reaped = false;
    ~KillUnlessReaped() {
        // A pid of 0 or below must not reach kill, where it would mean a whole group of processes.
        if (reaped || pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// Gives -1 for a child ended by a signal, so an expected 0 after SIGTERM shows that the program
// handled the signal and exited by itself.
int waitExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(DevserverProgram, UsageErrorsExitWithTwoAndHelpWithZero) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--bogus"}, {"--port", "x"}}) {
        Child child = spawnDevserver(args);
        ASSERT_GT(child.pid, 0);
        std::string err;
        readUntil(child.stderrFd, err, nullptr);
        close(child.stderrFd);
        EXPECT_EQ(waitExit(child.pid), 2) << args[0];
        EXPECT_NE(err.find("usage:"), std::string::npos) << err;
    }
    Child help = spawnDevserver({"--help"});
    ASSERT_GT(help.pid, 0);
    close(help.stderrFd);
    EXPECT_EQ(waitExit(help.pid), 0);
}

TEST(DevserverProgram, ServesOnItsDefaultDatabaseUntilTerminated) {
    testsupport::TempDir dir;
    const auto dataHome = dir.path() / "data";
    Child child = spawnDevserver({"--port", "0"}, {"XDG_DATA_HOME=" + dataHome.string(), "KXStoreKey="});
    ASSERT_GT(child.pid, 0);
    KillUnlessReaped guard{child.pid};
    std::smatch match;
    std::string text;
    const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+))");
    readUntil(child.stderrFd, text, &listening, &match);
    ASSERT_FALSE(match.empty()) << text;
    const int port = std::stoi(match[1].str());

    httplib::Client client("127.0.0.1", port);
    auto res = client.Post("/v1/login.aspx", R"({"pGameIdx":"7","pOS":"1","pMarket":"1","pKX_Ver":"1.0.0","pIDP":"1","pDeviceId":"d1"})", "application/json");
    ASSERT_TRUE(res);
    const auto reply = nlohmann::json::parse(res->body, nullptr, false);
    EXPECT_EQ(reply.value("code", 0), 200) << res->body;
    const std::string token = reply.value("linktoken", "");

    // The request's own log line, with the link token masked.
    std::string logged;
    // The line feed in the pattern makes the read go on to the end of the line. Without it the
    // search for the token could run on half a line and pass too early.
    const std::regex requestLine(R"(POST /v1/login\.aspx.*\n)");
    readUntil(child.stderrFd, logged, &requestLine);
    EXPECT_NE(logged.find("POST /v1/login.aspx"), std::string::npos) << logged;
    // An empty token would be found at position 0, so a reply without a linktoken fails here as
    // well.
    EXPECT_EQ(logged.find(token), std::string::npos) << logged;

    kill(child.pid, SIGTERM);
    close(child.stderrFd);
    EXPECT_EQ(waitExit(child.pid), 0);
    // Set only after the wait: the system may give the number of a reaped process to another one,
    // which the guard would then kill.
    guard.reaped = true;
    EXPECT_TRUE(std::filesystem::exists(dataHome / "kxsample/devserver/devserver.db"));
}

} // namespace
} // namespace devserver_test
