#include "platform/URLLoading.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "platform/Console.h"
#include "platform/RunLoop.h"

namespace platform {

namespace {

constexpr double kDefaultTimeoutSeconds = 60;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

// HTTP token characters: what a method or a header field name may consist of.
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (std::isalnum(c)) continue;
        // strchr also matches the terminating NUL of its string, so a NUL character has to be
        // ruled out first.
        if (c == '\0' || !std::strchr("!#$%&'*+-.^_`|~", c)) return false;
    }
    return true;
}

// A line break would end the field and let the value start another one, and a NUL would cut the C
// string given to curl. The explicit length 3 keeps the NUL in the searched set.
bool isFieldValue(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

URLError makeError(int code, std::string description) {
    URLError e;
    e.code = code;
    e.description = std::move(description);
    return e;
}

// Codes without a case keep URLError::Unknown. detail is the transfer's error buffer; it is
// appended only when curl wrote something there.
URLError errorFromCurl(CURLcode rc, const char* detail) {
    int code = URLError::Unknown;
    switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL: code = URLError::UnsupportedURL; break;
    case CURLE_URL_MALFORMAT: code = URLError::BadURL; break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: code = URLError::CannotFindHost; break;
    case CURLE_COULDNT_CONNECT: code = URLError::CannotConnectToHost; break;
    case CURLE_OPERATION_TIMEDOUT: code = URLError::TimedOut; break;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: code = URLError::NetworkConnectionLost; break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: code = URLError::BadServerResponse; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: code = URLError::SecureConnectionFailed; break;
    default: break;
    }
    std::string text = curl_easy_strerror(rc);
    if (detail && *detail) text += std::string(": ") + detail;
    return makeError(code, std::move(text));
}

// Rejects what curl would otherwise guess at: a text without a scheme, a scheme other than
// http(s), a URL without a host (such as a path joined to an empty base address).
std::optional<URLError> checkURL(const std::string& url) {
    // The NUL test matters because c_str() below would otherwise show curl only the part before
    // it.
    if (url.empty() || url.find('\0') != std::string::npos) return makeError(URLError::BadURL, "bad URL");
    // The same few addresses come again and again: the last one that passed needs no parse.
    thread_local std::string lastGood;
    // Being thread_local, the remembered address needs no lock. Its empty start value matches
    // nothing, since an empty url has been rejected above.
    if (url == lastGood) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return makeError(URLError::Unknown, "out of memory");
    // Flags of 0 leave curl's default and guessed schemes off, so a text without a scheme fails
    // here.
    CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
    if (rc == CURLUE_UNSUPPORTED_SCHEME) return makeError(URLError::UnsupportedURL, "unsupported URL: " + url);
    if (rc != CURLUE_OK) return makeError(URLError::BadURL, std::string("bad URL: ") + curl_url_strerror(rc));
    char* scheme = nullptr;
    std::string schemeText;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) schemeText = scheme;
    curl_free(scheme);
    // curl parses other schemes it supports, such as ftp, without complaint, so a successful parse
    // is not enough.
    if (!equalsIgnoringCase(schemeText, "http") && !equalsIgnoringCase(schemeText, "https"))
        return makeError(URLError::UnsupportedURL, "unsupported URL: " + url);
    char* host = nullptr;
    bool hasHost = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    curl_free(host);
    if (!hasHost) return makeError(URLError::BadURL, "bad URL: no host");
    // Set only after the last check, so a rejected address is parsed again each time.
    lastGood = url;
    return std::nullopt;
}

// An empty method passes here; prepare turns it into GET.
std::optional<URLError> checkRequest(const URLRequest& request) {
    if (auto e = checkURL(request.url)) return e;
    if (!request.method.empty() && !isToken(request.method))
        return makeError(URLError::BadURL, "bad HTTP method");
    for (const auto& [name, value] : request.headers)
        if (!isToken(name) || !isFieldValue(value)) return makeError(URLError::BadURL, "bad header field: " + name);
    return std::nullopt;
}

// Method and address for a console line, without the query, the fragment and any user
// information, which may carry secrets.
std::string requestForConsole(const URLRequest& request) {
    std::string_view url(request.url);
    url = url.substr(0, url.find_first_of("?#"));
    std::string out = (request.method.empty() ? "GET" : request.method) + " ";
    if (auto slashes = url.find("://"); slashes != std::string_view::npos) {
        const std::size_t start = slashes + 3;
        const std::size_t at = url.substr(0, url.find('/', start)).rfind('@');
        if (at != std::string_view::npos && at >= start) {
            out.append(url.substr(0, start));
            url.remove_prefix(at + 1);
        }
    }
    return out.append(url);
}

// A Content-Length value; UINT64_MAX for one beyond any size, nothing for one that is no number.
std::optional<std::uint64_t> contentLength(std::string_view value) {
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (end != value.data() + value.size() || value.empty()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) return UINT64_MAX;
    return ec == std::errc() ? std::optional(length) : std::nullopt;
}

bool hasField(const HeaderFields& fields, std::string_view name) {
    for (const auto& f : fields)
        if (equalsIgnoringCase(f.first, name)) return true;
    return false;
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Finished easy handles, reset, for the next requests: making one is a good part of a short
// request's cost on the caller's thread.
class EasyHandles {
public:
    // May return null when curl_easy_init fails, which prepare checks. A new handle is made
    // outside the lock, so other threads are not held up by it.
    CURL* take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                CURL* easy = idle_.back();
                idle_.pop_back();
                return easy;
            }
        }
        return curl_easy_init();
    }

    // The reset drops options that point into the finished Transfer, such as its error buffer and
    // callback data, but keeps the handle's live connections for reuse. With eight handles already
    // idle, this one is freed instead.
    void give(CURL* easy) {
        curl_easy_reset(easy);
        {
            std::lock_guard lock(mutex_);
            if (idle_.size() < kMaxIdle) {
                idle_.push_back(easy);
                return;
            }
        }
        curl_easy_cleanup(easy);
    }

private:
    static constexpr std::size_t kMaxIdle = 8;
    std::mutex mutex_;
    std::vector<CURL*> idle_;
};

EasyHandles& easyHandles() {
    // The shared session is a static whose destructor still gives handles back, so the pool must
    // not be destroyed before it.
    static auto* handles = new EasyHandles;  // lives until the process ends
    return *handles;
}

} // namespace

// When a field occurs more than once, the first one received is returned.
std::optional<std::string> URLResponse::valueForHeader(std::string_view name) const {
    for (const auto& [field, value] : headers)
        if (equalsIgnoringCase(field, name)) return value;
    return std::nullopt;
}

struct URLSession::Transfer {
    CURL* easy = nullptr;
    curl_slist* fields = nullptr;
    std::string body;
    HeaderFields responseHeaders;
    std::size_t keptBytes = 0;  // of this reply's header lines and body
    std::size_t readBytes = 0;  // the same, with the part that passed the limit
    bool tooLarge = false;
    bool bodyStarted = false;
    std::optional<std::uint64_t> announcedBytes;  // the reply's Content-Length
    std::string target;  // method and address, for the console
    DataTaskCompletion completion;
    char errorText[CURL_ERROR_SIZE] = {};

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        // The handle goes back first: its reset forgets the header list, which can then be freed.
        // easy is null when prepare refused the request before taking one.
        if (easy) easyHandles().give(easy);  // no longer in the multi handle by now
        curl_slist_free_all(fields);
    }

    // Counts bytes against the reply's limit; false once it is passed (curl then stops).
    bool keep(std::size_t n) {
        readBytes += n;
        if (n > kMaxReplyBytes - keptBytes) {
            tooLarge = true;
            return false;
        }
        keptBytes += n;
        return true;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        if (!t->keep(size * count)) return 0;
        if (!t->bodyStarted) {
            t->bodyStarted = true;
            // Room for an announced body at once: growing by doubling would hold up to three
            // times its size while it arrives.
            if (t->announcedBytes) t->body.reserve(static_cast<std::size_t>(*t->announcedBytes));
        }
        t->body.append(data, size * count);
        return size * count;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        if (!t->keep(size * count)) return 0;
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // A new status line (after an interim 1xx reply): only the final reply's fields count.
            t->responseHeaders.clear();
            t->announcedBytes.reset();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            t->responseHeaders.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            // A reply that announces more than the limit is refused before its body is read.
            if (equalsIgnoringCase(line.substr(0, colon), "Content-Length")) {
                t->announcedBytes = contentLength(value);
                if (t->announcedBytes && *t->announcedBytes > kMaxReplyBytes) {
                    t->tooLarge = true;
                    return 0;
                }
            }
        }
        return size * count;
    }

    // Configures the easy handle for the request; an error when it cannot be sent as given.
    std::optional<URLError> prepare(const URLRequest& request) {
        if (auto e = checkRequest(request)) return e;
        target = requestForConsole(request);
        easy = easyHandles().take();
        if (!easy) return makeError(URLError::Unknown, "out of memory");
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
        double seconds = request.timeoutSeconds > 0 && std::isfinite(request.timeoutSeconds) ? request.timeoutSeconds
                                                                                             : kDefaultTimeoutSeconds;
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(std::llround(seconds * 1000))));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);

        std::string method = request.method.empty() ? "GET" : request.method;
        if (request.body && method != "HEAD") {
            // Size first, so that a body with NUL bytes is copied whole.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->data());
            if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, "");
        } else if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (method != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        // The caller's fields, then the removal of each field curl would add by itself.
        for (const auto& [name, value] : request.headers) {
            // curl drops a field written "Name:"; "Name;" sends it with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            fields = curl_slist_append(fields, line.c_str());
        }
        for (const char* name : {"Accept", "Content-Type", "Expect", "User-Agent"})
            if (!hasField(request.headers, name)) fields = curl_slist_append(fields, (std::string(name) + ":").c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, fields);
        return std::nullopt;
    }

    // The reply's size, as announced or as read until the limit stopped it, against the limit.
    std::string tooLargeReason() const {
        const std::string limit = " the limit of " + std::to_string(kMaxReplyBytes) + " bytes";
        if (announcedBytes && *announcedBytes > kMaxReplyBytes) {
            const std::string size = (*announcedBytes == UINT64_MAX ? "more than " : "") + std::to_string(*announcedBytes);
            return "the reply announces " + size + " bytes (Content-Length), beyond" + limit;
        }
        return "the reply passed" + limit + " (" + std::to_string(readBytes) + " bytes read so far)";
    }

    URLResult finish(CURLcode rc) {
        URLResult result;
        if (tooLarge) {
            result.error = makeError(URLError::DataLengthExceedsMaximum, tooLargeReason());
            // Whoever shows the failure may only name a generic code: the console says why.
            Console::write("URL loading: " + target + " failed: " + result.error->description);
            return result;
        }
        if (rc != CURLE_OK) {
            result.error = errorFromCurl(rc, errorText);
            return result;
        }
        URLResponse response;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        response.statusCode = static_cast<int>(status);
        char* url = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) response.url = url;
        response.headers = std::move(responseHeaders);
        result.response = std::move(response);
        result.body = std::move(body);
        return result;
    }
};

URLSession& URLSession::shared() {
    static URLSession session;
    return session;
}

URLSession::URLSession() {
    // The main loop must outlive the session: completions are posted to it until the worker stops.
    RunLoop::main();
    globalInit();
    // If this gives null, run returns at once and dataTask answers each valid request with
    // Cancelled. The thread starts last because it reads multi_.
    multi_ = curl_multi_init();
    worker_ = std::thread([this] { run(); });
}

// The order matters: set the flag, wake the worker from its poll, join it, and only then use
// pending_ without the lock and free the multi handle. The worker has by then delivered what was
// active; what was still queued is cancelled here.
URLSession::~URLSession() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
    if (worker_.joinable()) worker_.join();
    for (auto& t : pending_) deliver(std::move(t), {std::nullopt, std::nullopt, makeError(URLError::Cancelled, "cancelled")});
    pending_.clear();
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void URLSession::deliver(std::unique_ptr<Transfer> transfer, URLResult result) {
    DataTaskCompletion completion = std::move(transfer->completion);
    transfer.reset();
    // The request counts as in flight until its completion runs on the main loop, so that a
    // waiter that sees none left finds every reply handled.
    // The step runs once: the body is handed on, not copied.
    RunLoop::main().post([count = inFlight_, completion = std::move(completion), result = std::move(result)]() mutable {
        count->fetch_sub(1, std::memory_order_acq_rel);
        if (completion) completion(std::move(result.response), std::move(result.body), std::move(result.error));
    });
}

void URLSession::dataTask(const URLRequest& request, DataTaskCompletion completion) {
    // Counted before anything can fail, since deliver takes one off on each path.
    inFlight_->fetch_add(1, std::memory_order_acq_rel);
    auto transfer = std::make_unique<Transfer>();
    transfer->completion = std::move(completion);
    if (auto error = transfer->prepare(request)) {
        deliver(std::move(transfer), {std::nullopt, std::nullopt, std::move(error)});
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (!stopping_ && multi_) {
            pending_.push_back(std::move(transfer));
        }
    }
    // The move into pending_ leaves transfer null, so it is still set only when the session
    // refused it. Delivering happens here, outside the lock.
    if (transfer) {
        deliver(std::move(transfer), {std::nullopt, std::nullopt, makeError(URLError::Cancelled, "session ended")});
        return;
    }
    // Without this the worker could sleep up to a second before seeing the request. A wakeup sent
    // before the poll begins is not lost: the next poll returns at once.
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// Blocks the calling thread and returns the result directly, without the worker or the main loop.
// It uses no session state, hence its own globalInit.
URLResult URLSession::sendSynchronousRequest(const URLRequest& request) {
    globalInit();
    Transfer transfer;
    if (auto error = transfer.prepare(request)) return {std::nullopt, std::nullopt, std::move(error)};
    return transfer.finish(curl_easy_perform(transfer.easy));
}

void URLSession::run() {
    auto* multi = static_cast<CURLM*>(multi_);
    if (!multi) return;
    for (;;) {
        std::vector<std::unique_ptr<Transfer>> incoming;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            // Taking the whole queue at once keeps the lock short; no curl call is made while it
            // is held.
            incoming.swap(pending_);
        }
        for (auto& t : incoming) {
            CURL* easy = t->easy;
            // A handle that was not added belongs to no multi handle, so destroying its Transfer
            // in deliver may return it to the pool.
            if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
                deliver(std::move(t), {std::nullopt, std::nullopt, makeError(URLError::Unknown, "cannot start request")});
                continue;
            }
            active_.emplace(easy, std::move(t));
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            CURLcode rc = msg->data.result;  // read before the handle is removed
            // The handle must leave the multi handle before deliver destroys the Transfer and
            // passes the handle on for reuse.
            curl_multi_remove_handle(multi, easy);
            auto it = active_.find(easy);
            if (it == active_.end()) continue;
            auto transfer = std::move(it->second);
            active_.erase(it);
            URLResult result = transfer->finish(rc);
            deliver(std::move(transfer), std::move(result));
        }
        // Sleeps until a socket is ready, a curl timer is due, a wakeup arrives or a second has
        // passed.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Reached only when stopping. Each handle is removed before its Transfer is destroyed, and the
    // map is cleared after the loop, so the iteration stays valid.
    for (auto& [easy, transfer] : active_) {
        curl_multi_remove_handle(multi, static_cast<CURL*>(easy));
        deliver(std::move(transfer), {std::nullopt, std::nullopt, makeError(URLError::Cancelled, "cancelled")});
    }
    active_.clear();
}

} // namespace platform
