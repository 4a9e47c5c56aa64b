/*
 * Turns the program's arguments and environment into server options in one pass, left to right. A
 * problem in the arguments ends the pass with the error text set, so a caller must look at that
 * before using the options. The environment only fills gaps afterwards, and is read through a
 * function passed in, so other values can be supplied in its place.
 */
#include "CommandLine.h"

#include <cstdlib>

namespace devserver {

namespace {

// Takes digits only, so signs and spaces fail. Five digits at most keep value within 99999, far
// from int overflow, and 70000 then fails the range check. port is written on success alone.
bool parsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535) return false;
    port = value;
    return true;
}

} // namespace

std::string processEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string defaultDatabasePath(const Environment& env) {
    std::string base = env("XDG_DATA_HOME");
    // Relative values are to be ignored, as the XDG rules say.
    if (base.empty() || base.front() != '/') {
        // With XDG_DATA_HOME unset and HOME=/home/u the result is
        // /home/u/.local/share/kxsample/devserver/devserver.db.
        const std::string home = env("HOME");
        if (home.empty()) return {};
        base = home + "/.local/share";
    }
    return base + "/kxsample/devserver/devserver.db";
}

CommandLine parseCommandLine(const std::vector<std::string>& args, const Environment& env) {
    CommandLine line;
    line.options.port = kDefaultPort;
    bool keyGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after --help, so a later bad option still sets error.
            line.help = true;
            continue;
        }
        if (arg != "--host" && arg != "--port" && arg != "--db" && arg != "--store-key") {
            line.error = "unknown option: " + arg;
            return line;
        }
        if (i + 1 >= args.size()) {
            line.error = arg + " needs a value";
            return line;
        }
        // The next argument is taken as the value whatever it looks like: --db --help names a file
        // called --help.
        const std::string& value = args[++i];
        if (arg == "--host") {
            if (value.empty()) {
                line.error = "--host needs a value";
                return line;
            }
            line.options.host = value;
        } else if (arg == "--port") {
            if (!parsePort(value, line.options.port)) {
                line.error = "--port needs a number from 0 to 65535, not " + value;
                return line;
            }
        } else if (arg == "--db") {
            if (value.empty()) {
                line.error = "--db needs a value";
                return line;
            }
            line.options.dbPath = value;
        } else {
            line.options.storeKey = value;
            // Remembers that the option was there, so an explicit empty key is kept and not
            // replaced from the environment.
            keyGiven = true;
        }
    }
    if (!keyGiven) line.options.storeKey = env("KXStoreKey");
    if (line.options.dbPath.empty()) {
        line.options.dbPath = defaultDatabasePath(env);
        line.defaultDb = true;
        // Asking for help needs no database, so a missing home is no error then.
        if (line.options.dbPath.empty() && !line.help) line.error = "no --db given and neither XDG_DATA_HOME nor HOME is set";
    }
    return line;
}

std::string usageText(const std::string& program) {
    return "usage: " + program +
           " [--host ADDRESS] [--port PORT] [--db FILE] [--store-key KEY] [--help]\n"
           "\n"
           "The local platform server: sign-in, sign-out, receipt checks, purchase-failure\n"
           "reports and link status over HTTP, with its state in SQLite.\n"
           "\n"
           "  --host ADDRESS    address to listen on (default 127.0.0.1)\n"
           "  --port PORT       port to listen on, 0 for any free one (default 10021)\n"
           "  --db FILE         SQLite file (default $XDG_DATA_HOME, else ~/.local/share,\n"
           "                    then /kxsample/devserver/devserver.db)\n"
           "  --store-key KEY   key the store signs receipts with (default: the environment\n"
           "                    variable KXStoreKey); without one, receipt checks fail\n"
           "  --help            show this text\n";
}

} // namespace devserver
