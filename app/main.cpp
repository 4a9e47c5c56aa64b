// kxsample: the sample game on the simulated phone, in a window or headless.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/SampleApp.h"
#include "app/SampleWindow.h"
#include "app/ScriptRunner.h"
#include "platform/Sandbox.h"

int main(int argc, char** argv) {
    sample::Options options;
    try {
        options = sample::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "kxsample: " << e.what() << "\n";
        return 2;
    }
    if (options.help) {
        std::cout << sample::usage();
        return 0;
    }
    if (options.script && !std::filesystem::is_regular_file(*options.script)) {
        std::cerr << "kxsample: no script file " << sample::printable(options.script->string()) << "\n";
        return 2;
    }
    if (options.push && !std::filesystem::is_regular_file(*options.push)) {
        std::cerr << "kxsample: no push payload file " << sample::printable(options.push->string()) << "\n";
        return 2;
    }
    if (options.push) {
        try {
            sample::readPayloadFile(*options.push);
        } catch (const std::exception& e) {
            std::cerr << "kxsample: --push: " << e.what() << "\n";
            return 2;
        }
    }
    std::string noWindow;
    if (options.checkDisplay) {
        // For ./run, which shows its headless demonstration wherever no window can be opened.
        const bool available = sample::displayAvailable(&noWindow);
        if (!noWindow.empty()) std::cerr << "[kxsample] " << noWindow << "\n";
        return available ? 0 : 1;
    }
    const bool window = !options.headless && sample::displayAvailable(&noWindow);
    options.headless = !window;
    if (!noWindow.empty()) std::cerr << "[kxsample] " << noWindow << ": running headless\n";

    try {
        sample::SampleApp app(options);
        std::cerr << "[kxsample] " << (window ? "window" : "headless") << "; files in "
                  << platform::Sandbox::homeDirectory().string() << "\n";
        app.launch();
        int status = 0;
        if (window) {
            status = sample::runWindow(app);
        } else if (options.script) {
            status = sample::runScript(app, *options.script, std::cout, std::cerr);
        } else {
            // Headless without a script: show the start-up, then end.
            app.advance(5);
        }
        app.terminate();
        return status;
    } catch (const std::exception& e) {
        std::cerr << "kxsample: " << e.what() << "\n";
        return 1;
    }
}
