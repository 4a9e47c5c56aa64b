#pragma once
// The devserver program's command line.
#include <functional>
#include <string>
#include <vector>

#include "Server.h"

namespace devserver {

inline constexpr int kDefaultPort = 10021;

// Reads an environment variable; the empty text when it is not set.
using Environment = std::function<std::string(const char* name)>;
std::string processEnvironment(const char* name);

struct CommandLine {
    ServerOptions options;   // logStream is left to the caller
    bool help = false;
    bool defaultDb = false;  // dbPath is the default one, whose folders may need making
    std::string error;       // set when the arguments are not usable
};

// Arguments without the program name. The store key comes from --store-key, else from the
// environment variable "KXStoreKey".
CommandLine parseCommandLine(const std::vector<std::string>& args, const Environment& env = processEnvironment);

// $XDG_DATA_HOME (else ~/.local/share) + "/kxsample/devserver/devserver.db"; empty when
// neither that nor HOME is set.
std::string defaultDatabasePath(const Environment& env = processEnvironment);

std::string usageText(const std::string& program);

} // namespace devserver
