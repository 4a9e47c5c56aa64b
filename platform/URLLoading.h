#pragma once
// URL loading of the phone-OS stand-in.
//
// A request carries exactly the caller's header fields: the loader adds none of its own
// beyond what HTTP framing needs (Host, Content-Length). Nothing is cached and no cookies are
// kept. Asynchronous requests are driven by one worker thread and complete on the main run
// loop; the synchronous variant runs on the calling thread.
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// What the loader keeps of one reply, header fields and body together. A reply beyond it
// fails the request (URLError::DataLengthExceedsMaximum), and a console line names its size,
// announced or read so far, against the limit; what the server sends is small.
inline constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

struct URLRequest {
    std::string url;
    std::string method = "GET";
    HeaderFields headers;
    std::optional<std::string> body;
    // Whole-request limit in seconds; a value that is not positive means the default of 60.
    double timeoutSeconds = 60;
};

struct URLResponse {
    int statusCode = 0;
    HeaderFields headers;  // as the server sent them, in order
    std::string url;

    // The first field of that name, compared case-insensitively.
    std::optional<std::string> valueForHeader(std::string_view name) const;
};

struct URLError {
    // Codes of the domain URLError::kDomain.
    static constexpr int Unknown = -1;
    static constexpr int Cancelled = -999;
    static constexpr int BadURL = -1000;  // also a request that cannot be built (bad method or field)
    static constexpr int TimedOut = -1001;
    static constexpr int UnsupportedURL = -1002;
    static constexpr int CannotFindHost = -1003;
    static constexpr int CannotConnectToHost = -1004;
    static constexpr int NetworkConnectionLost = -1005;
    static constexpr int BadServerResponse = -1011;
    static constexpr int DataLengthExceedsMaximum = -1103;  // a reply beyond kMaxReplyBytes
    static constexpr int SecureConnectionFailed = -1200;
    static constexpr const char* kDomain = "URLErrorDomain";

    int code = Unknown;
    std::string domain = kDomain;
    std::string description;
};

// The outcome of one request: either an error, or a response with its body (possibly empty).
struct URLResult {
    std::optional<URLResponse> response;
    std::optional<std::string> body;
    std::optional<URLError> error;
};

using DataTaskCompletion =
    std::function<void(std::optional<URLResponse>, std::optional<std::string> body, std::optional<URLError>)>;

class URLSession {
public:
    // The process's session, created on first use; its worker stops at process exit.
    static URLSession& shared();

    URLSession();
    // Ends the worker. Requests still in flight complete with a Cancelled error.
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    // Starts the request and returns at once. The completion (if any) runs exactly once, as a
    // step posted to RunLoop::main(), never before dataTask returns. A transport failure (a
    // reply beyond kMaxReplyBytes among them) gives only the error; any HTTP status gives the
    // response and the body.
    void dataTask(const URLRequest& request, DataTaskCompletion completion);

    // Sends the request on the calling thread and waits for its outcome (at most the timeout).
    // Does not need the main loop, so it is safe on the main thread.
    URLResult sendSynchronousRequest(const URLRequest& request);

    // Asynchronous requests started whose completion has not yet run on the main loop: a
    // driver of virtual time waits for these before it moves the clock on.
    std::size_t requestsInFlight() const { return inFlight_->load(std::memory_order_acquire); }

private:
    struct Transfer;
    void run();
    void deliver(std::unique_ptr<Transfer> transfer, URLResult result);

    void* multi_ = nullptr;  // CURLM*
    std::mutex mutex_;
    std::vector<std::unique_ptr<Transfer>> pending_;
    std::map<void*, std::unique_ptr<Transfer>> active_;  // by easy handle; worker thread only
    bool stopping_ = false;
    // Shared with the posted completions, which may run after the session has gone.
    std::shared_ptr<std::atomic<std::size_t>> inFlight_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::thread worker_;
};

} // namespace platform
