#pragma once
// The SDK's HTTP client. Every call builds a fresh request (10-second timeout, no cache, exactly
// the caller's header fields), sends it and hands the outcome to the reply handler, which runs
// exactly once: on the main run loop for the asynchronous variants, on the calling thread for
// sendSyncRequest. A transport failure gives four absent arguments; otherwise the handler gets
// the response, the body bytes, and either the decoded reply (an object or an array, whatever
// the HTTP status) or the decoding error.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/URLLoading.h"

class KXNetwork {
public:
    using HeaderValues = std::map<std::string, std::string>;
    using ReplyHandler = std::function<void(std::optional<platform::URLResponse> response, std::optional<std::string> bytes,
                                            std::optional<nlohmann::json> reply, std::optional<platform::URLError> error)>;

    static constexpr double kTimeoutSeconds = 10.0;
    // The error given with a body that is not a JSON object or array.
    static constexpr const char* kDecodingErrorDomain = "KXJSONErrorDomain";

    KXNetwork() = delete;

    // "GET", no header fields, no body.
    static void sendAsyncRequest(const std::string& url, ReplyHandler handler);
    static void sendAsyncRequest(const std::string& url, const std::string& method, ReplyHandler handler);
    static void sendAsyncRequest(const std::string& url, const std::string& method,
                                 const std::optional<HeaderValues>& headerValues, ReplyHandler handler);
    static void sendAsyncRequestWithBody(const std::string& url, const std::string& method,
                                         const std::optional<std::string>& body, ReplyHandler handler);
    static void sendAsyncRequest(const std::string& url, const std::string& method,
                                 const std::optional<HeaderValues>& headerValues, const std::optional<std::string>& body,
                                 ReplyHandler handler);

    // Waits on the calling thread (at most the timeout). Answers whether any response arrived,
    // whatever its status or body.
    static bool sendSyncRequest(const std::string& url, const std::string& method,
                                const std::optional<HeaderValues>& headerValues, ReplyHandler handler);

    // Runs after every transport failure; deliberately does nothing.
    static void showAlertNetworkError();

    // The members whose values are masked wherever bodies and replies are logged.
    static const std::vector<std::string>& secretMembers();
    // A JSON value or text for the log, with those members masked.
    static nlohmann::json maskedForLog(const nlohmann::json& value);
    static std::string maskedBodyForLog(const std::string& jsonText);
    // A decoded reply for a log line: its compact JSON text with those members masked, cut as
    // KXLog::cutLongValue cuts; written without copying the reply, whatever its size.
    static std::string replyForLog(const nlohmann::json& reply);
};
