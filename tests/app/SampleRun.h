#pragma once
// The sample as a separate process against a separate devserver: each test gets a temporary
// folder with the server's database, the sandboxes and the run logs.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSandbox.h"

namespace sampletest {

std::filesystem::path flowPath(const std::string& name);

struct RunResult {
    int status = -1;  // the exit status, or -1 when killed or not started
    std::string output;  // standard output and error together
};

// Starts a program with its output in a file of `folder`; answers its process id, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& folder,
            const std::filesystem::path& outputFile);
// Waits up to the timeout, then kills it. Answers the exit status, or -1.
int waitFor(pid_t pid, double timeoutSeconds);
std::string readText(const std::filesystem::path& path);

class DevServer {
public:
    explicit DevServer(const std::filesystem::path& folder);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;
    // "http://127.0.0.1:PORT", or "" when the server did not come up.
    const std::string& url() const { return url_; }

private:
    pid_t pid_ = -1;
    std::string url_;
};

// kxsample headless with a script, its sandbox in `folder`/`sandbox`, run in `folder`.
RunResult runSample(const std::filesystem::path& folder, const std::string& serverURL,
                    const std::filesystem::path& script, const std::string& sandbox = "sandbox");

} // namespace sampletest
