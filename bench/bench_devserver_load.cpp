// The devserver program under load, over loopback, on a database in a temporary folder on disk:
// bursts of 1000 concurrent guest sign-ins of distinct devices (alone, and beside 50 slow
// clients that hold their connections open), and a chunked 50 MB upload. Reports throughput,
// latency percentiles, failures and the server's peak resident memory.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>  // Asio 1.74 uses std::exchange without it
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>

#include "tests/support/TestSandbox.h"

// POSIX leaves this declaration to the program; it is handed to posix_spawn so that the server
// inherits the environment.
extern char** environ;

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kBurst = 1000;
constexpr int kSlowClients = 50;
constexpr auto kBurstLimit = std::chrono::seconds(20);  // a burst that takes longer counts the rest as failed

// The program on an ephemeral port; its log is read and dropped so that it never blocks on it.
class DevserverProcess {
public:
    // Starts the server with its stderr on a pipe and waits up to 20 seconds for the log line that
    // names the port. On failure port_ stays 0, which the benchmarks test before they send
    // anything.
    DevserverProcess() {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string db = (dir_.path() / "devserver.db").string();
        std::vector<std::string> args = {KX_DEVSERVER_PATH, "--port", "0", "--db", db, "--store-key", "load-key"};
        // These pointers reach into the strings of `args`, so `args` must not change or go away
        // before the spawn; the list has to end in a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its copy of the write end. Otherwise the reader would never see
        // the end of the pipe after the server exits, and joining it would hang.
        close(fds[1]);
        std::promise<int> portPromise;
        auto portFuture = portPromise.get_future();
        // The thread owns the promise and the read end of the pipe, so it can go on reading after
        // the constructor has stopped waiting for the port.
        reader_ = std::thread([fd = fds[0], promise = std::move(portPromise)]() mutable {
            std::string text;
            bool found = false;
            char buffer[65536];
            const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+))");
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
                if (found) continue;
                text.append(buffer, static_cast<std::size_t>(n));
                std::smatch m;
                if (std::regex_search(text, m, listening)) {
                    promise.set_value(std::stoi(m[1].str()));
                    found = true;
                }
            }
            // Reached when the pipe ends without a port, for instance because the server quit
            // early. Setting 0 wakes the constructor at once; a promise dropped without a value
            // would make get() throw.
            if (!found) promise.set_value(0);
            close(fd);
        });
        if (portFuture.wait_for(std::chrono::seconds(20)) == std::future_status::ready) port_ = portFuture.get();
    }
    ~DevserverProcess() {
        if (pid_ > 0) {
            // The order matters: the server's exit closes the last write end of the pipe, which
            // ends the reader's loop, so the join has to come after the stop. waitpid also reaps
            // the child.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }

    int port() const { return port_; }
    // Peak resident memory of the server so far, in MB.
    double peakResidentMb() const {
        // VmHWM is the kernel's high-water mark in kB, so 204800 becomes 200 MB. The result is 0
        // when the file or the line is absent.
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
        return 0;
    }

private:
    testsupport::TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::thread reader_;
};

// Started on first use and shared by the benchmarks until the program exits. Since the memory
// figure is a peak that does not fall, a later benchmark's figure also covers the load of those
// before it.
DevserverProcess& devserverProcess() {
    static DevserverProcess process;
    return process;
}

std::string signInRequest(const std::string& device) {
    const std::string body = R"({"pGameIdx":"7","pOS":"1","pMarket":"1","pKX_Ver":"1.0.0","pIDP":"1","pDeviceId":")" + device + "\"}";
    return "POST /v1/login.aspx? HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One sign-in over its own connection, read to the server's close.
class Call : public std::enable_shared_from_this<Call> {
public:
    Call(net::io_context& io, std::string request, std::function<void(bool, Clock::duration)> done)
        : socket_(io), request_(std::move(request)), done_(std::move(done)) {}

    // The call must already be owned by a shared_ptr, or shared_from_this throws. Connect, write
    // and read follow one another, and each handler holds `self`, so the object lives as long as
    // an operation is pending. Each step either starts the next or calls finish, which therefore
    // reports a call once.
    void start(const tcp::endpoint& server) {
        started_ = Clock::now();
        socket_.async_connect(server, [self = shared_from_this()](boost::system::error_code ec) {
            if (ec) return self->finish();
            net::async_write(self->socket_, net::buffer(self->request_),
                             [self](boost::system::error_code ec, std::size_t) {
                                 if (ec) return self->finish();
                                 self->readSome();
                             });
        });
    }
    void cancel() {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

private:
    void readSome() {
        socket_.async_read_some(net::buffer(buffer_), [self = shared_from_this()](boost::system::error_code ec,
                                                                                 std::size_t n) {
            // The bytes are kept before the error is looked at. The server's close arrives as an
            // error too and is the normal end of a call, so finish judges by the response and not
            // by the error code.
            self->response_.append(self->buffer_.data(), n);
            if (ec) return self->finish();
            self->readSome();
        });
    }
    void finish() {
        // A success needs both the HTTP status at the very start and the code in the body, so an
        // error wrapped in a 200 response counts as a failure.
        const bool ok = response_.rfind("HTTP/1.1 200", 0) == 0 && response_.find("\"code\":200") != std::string::npos;
        done_(ok, Clock::now() - started_);
    }

    tcp::socket socket_;
    // The request and the buffer are members because the asynchronous operations refer to them
    // after the starting function has returned.
    std::string request_;
    std::string response_;
    std::array<char, 4096> buffer_{};
    std::function<void(bool, Clock::duration)> done_;
    Clock::time_point started_;
};

struct BurstResult {
    double seconds = 0;
    std::vector<double> latenciesMs;
    int failures = 0;
};

// Runs on across bursts and benchmarks, so no device name comes twice: the first burst uses 0 to
// 999, the next 1000 to 1999.
std::atomic<long> nextDevice{0};

// Runs one burst with the handlers on a helper thread while this thread polls the tally under the
// mutex. The handlers refer to locals of this function, so the helper has to be joined before it
// returns.
BurstResult runBurst(int port) {
    net::io_context io;
    const tcp::endpoint server(net::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    BurstResult result;
    std::mutex mutex;
    std::vector<std::shared_ptr<Call>> calls;
    for (int i = 0; i < kBurst; ++i) {
        calls.push_back(std::make_shared<Call>(io, signInRequest("load-device-" + std::to_string(nextDevice++)),
                                               [&](bool ok, Clock::duration took) {
                                                   std::lock_guard lock(mutex);
                                                   if (!ok) ++result.failures;
                                                   else result.latenciesMs.push_back(
                                                       std::chrono::duration<double, std::milli>(took).count());
                                               }));
    }
    net::steady_timer limit(io, kBurstLimit);
    limit.async_wait([&](boost::system::error_code ec) {
        if (!ec)
            for (auto& call : calls) call->cancel();
    });
    const auto started = Clock::now();
    // The calls are started before the helper runs the loop, so nothing is handled until they are
    // all queued. Their clocks start here, so a latency includes the time a call waits for its
    // turn in the loop.
    for (auto& call : calls) call->start(server);
    calls.clear();  // each call keeps itself while it runs
    std::thread helper([&] { io.run(); });
    // The limit timer is the last work: end once every call has answered.
    while (true) {
        {
            std::lock_guard lock(mutex);
            if (result.failures + static_cast<int>(result.latenciesMs.size()) == kBurst) break;
        }
        // A way out one second past the limit, so that the wait ends even if some calls never
        // report.
        if (Clock::now() - started > kBurstLimit + std::chrono::seconds(1)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Taken before the shutdown, so that stopping the loop and joining the helper do not count as
    // burst time.
    result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    limit.cancel();
    // Makes run() return without waiting for outstanding work; after the join no handler can touch
    // `result` any more.
    io.stop();
    helper.join();
    std::lock_guard lock(mutex);
    // Counted afresh from the successes, so that calls which never reported are included: 990
    // latencies out of 1000 give 10 failures.
    result.failures = kBurst - static_cast<int>(result.latenciesMs.size());
    return result;
}

// Answers a blocking socket that the caller must close, or -1 when the connection fails.
int rawConnect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    // Set before connect because on Linux the send timeout bounds the connecting as well. The
    // receive timeout keeps a silent server from blocking recv for longer than 10 seconds.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Clients that send their request a byte every 100 ms, connecting again when dropped.
class SlowClients {
public:
    SlowClients(int port, int count) {
        // One thread serves all the slow clients in rounds. An fd of -1 marks a client that has to
        // connect, and `sent` counts the bytes it has sent on its present connection.
        thread_ = std::thread([this, port, count] {
            const std::string request = signInRequest("slow-device");
            std::vector<std::pair<int, std::size_t>> clients(static_cast<std::size_t>(count), {-1, 0});
            while (!stop_) {
                for (auto& [fd, sent] : clients) {
                    if (fd < 0) fd = rawConnect(port), sent = 0;
                    if (fd < 0) continue;
                    // MSG_DONTWAIT keeps one full socket from holding up the others, and
                    // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE
                    // that would end the benchmark. The modulo starts the request over after its
                    // last byte. At one byte a round, 200 bytes take about 20 seconds.
                    if (send(fd, request.data() + sent % request.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                        close(fd);
                        fd = -1;
                    } else {
                        ++sent;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            for (auto& [fd, sent] : clients)
                if (fd >= 0) close(fd);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all of them connected and stalled
    }
    ~SlowClients() {
        // The flag must be set before the join, as the loop ends on nothing else. It is read once
        // a round, so the join may wait for the current round and its pause.
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double percentile(std::vector<double> values, double p) {
    // Must come first: size() - 1 would wrap around for an empty list.
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Rounds to the nearest position in the sorted list: for 1000 values and p = 0.99, 0.99 * 999
    // + 0.5 is 989.51, so index 989 is taken.
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void reportBurst(benchmark::State& state, const std::vector<BurstResult>& bursts) {
    double seconds = 0;
    int failures = 0;
    std::vector<double> latencies;
    for (const auto& b : bursts) {
        seconds += b.seconds;
        failures += b.failures;
        latencies.insert(latencies.end(), b.latenciesMs.begin(), b.latenciesMs.end());
    }
    // Only successful sign-ins count, over the summed time of the bursts: 3000 in 6 seconds give
    // 500 per second. The percentiles come from the pooled latencies of all bursts, not from an
    // average of each burst's percentiles, and leave failures out.
    state.counters["signins_per_s"] = seconds > 0 ? static_cast<double>(latencies.size()) / seconds : 0;
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["failures"] = failures;
    state.counters["server_peak_rss_mb"] = devserverProcess().peakResidentMb();
}

void burst(benchmark::State& state, bool withSlowClients) {
    DevserverProcess& server = devserverProcess();
    if (server.port() <= 0) return state.SkipWithError("the devserver did not start");
    std::unique_ptr<SlowClients> slow;
    // Built before the timed loop, so the 300 ms settling pause is not measured; the clients stay
    // at work until this function returns.
    if (withSlowClients) slow = std::make_unique<SlowClients>(server.port(), kSlowClients);
    std::vector<BurstResult> bursts;
    for (auto _ : state) bursts.push_back(runBurst(server.port()));
    reportBurst(state, bursts);
}

void BM_GuestSignInBurst(benchmark::State& state) { burst(state, false); }
void BM_GuestSignInBurstBesideSlowClients(benchmark::State& state) { burst(state, true); }

// A sign-in whose body comes in 64 KB chunks, 50 MB in all, with no length declared.
void BM_Chunked50MbUpload(benchmark::State& state) {
    DevserverProcess& server = devserverProcess();
    if (server.port() <= 0) return state.SkipWithError("the devserver did not start");
    int refused = 0;
    for (auto _ : state) {
        const int fd = rawConnect(server.port());
        if (fd < 0) continue;
        std::string head = "POST /v1/login.aspx? HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
        // The chunk size is written in hex: 10000 is 65536 bytes, and 800 chunks make 52428800
        // bytes, which is 50 MB.
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
        bool sending = send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        for (int i = 0; sending && i < 800; ++i) {
            std::string_view rest = chunk;
            while (sending && !rest.empty()) {
                // send may take just part of the chunk, so the view moves on by what was accepted.
                // An error stops the upload but not the iteration, because the server may answer
                // and close before it has read everything.
                const ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                sending = n > 0;
                if (sending) rest.remove_prefix(static_cast<std::size_t>(n));
            }
        }
        std::string response;
        char buffer[4096];
        // Reads until the server closes, an error comes or the 10 second timeout set in rawConnect
        // passes.
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        if (response.rfind("HTTP/1.1 413", 0) == 0) ++refused;
    }
    state.counters["refused_413"] = refused;
    state.counters["server_peak_rss_mb"] = server.peakResidentMb();
}

} // namespace

// The iteration counts are fixed so that the library does not repeat these long runs to calibrate
// itself. Real time is used because the work happens in the server and on the helper thread, which
// this thread's CPU time would not show.
BENCHMARK(BM_GuestSignInBurst)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GuestSignInBurstBesideSlowClients)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chunked50MbUpload)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
