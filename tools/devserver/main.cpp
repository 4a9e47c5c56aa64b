// devserver: the local platform server for running every flow of the sample on one machine.
#include <csignal>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Server.h"

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "devserver";
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    devserver::CommandLine line = devserver::parseCommandLine(args);
    if (line.help) {
        std::cout << devserver::usageText(program);
        return 0;
    }
    if (!line.error.empty()) {
        std::cerr << program << ": " << line.error << "\n" << devserver::usageText(program);
        return 2;
    }

    if (line.defaultDb) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(line.options.dbPath).parent_path(), ec);
        if (ec) {
            std::cerr << program << ": cannot make the folder of " << line.options.dbPath << ": " << ec.message()
                      << "\n";
            return 1;
        }
    }

    // A reader of the log that went away must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    // The server's threads inherit this mask, so the signals reach only the wait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Each client holds a descriptor while it is served: allow as many as the system lets us.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    line.options.logStream = &std::cerr;
    devserver::Server server(line.options);
    try {
        server.start();
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return 1;
    }
    std::cerr << "[devserver] listening on http://" << line.options.host << ":" << server.port() << " (db "
              << line.options.dbPath << (line.options.storeKey.empty() ? ", no store key" : "") << ")"
              << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    std::cerr << "[devserver] stopping" << std::endl;
    server.stop();
    return 0;
}
