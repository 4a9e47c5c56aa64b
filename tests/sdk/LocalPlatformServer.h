#pragma once
// The local platform server in this process, on an ephemeral loopback port, with its database
// in a fresh folder; stopped when the object goes.
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/LockedLog.h"
#include "tests/support/TestSandbox.h"
#include "tools/devserver/Server.h"

class LocalPlatformServer {
public:
    explicit LocalPlatformServer(const std::string& storeKey = "") {
        devserver::ServerOptions options;
        options.dbPath = dbPath();
        options.storeKey = storeKey;
        options.logStream = &log_;
        server_ = std::make_unique<devserver::Server>(options);
        server_->start();
    }
    ~LocalPlatformServer() { server_->stop(); }
    LocalPlatformServer(const LocalPlatformServer&) = delete;
    LocalPlatformServer& operator=(const LocalPlatformServer&) = delete;

    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
    std::string dbPath() const { return (dataDir_.path() / "devserver.db").string(); }
    std::string log() const { return log_.str(); }

private:
    testsupport::TempDir dataDir_;
    testsupport::LockedLog log_;
    std::unique_ptr<devserver::Server> server_;
};
