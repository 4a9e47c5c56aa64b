#include "sdk/KXNetwork.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/JSON.h"
#include "platform/RunLoop.h"
#include "sdk/KXLog.h"

using platform::URLError;
using platform::URLRequest;
using platform::URLResponse;

namespace {

URLRequest makeRequest(const std::string& url, const std::string& method,
                       const std::optional<KXNetwork::HeaderValues>& headerValues, const std::optional<std::string>& body) {
    URLRequest request;
    request.url = url;
    request.method = method;
    request.timeoutSeconds = KXNetwork::kTimeoutSeconds;
    if (headerValues)
        for (const auto& [name, value] : *headerValues) request.headers.emplace_back(name, value);
    request.body = body;
    return request;
}

std::string describe(const URLRequest& request) {
    return "{ " + request.method + " " + KXLog::maskSecretsInURL(request.url) + " }";
}

void logRequest(const URLRequest& request) {
    if (request.body)
        KXLog::pushLog("[sendAsyncRequest] request : %@\nbody : %@", describe(request), KXNetwork::maskedBodyForLog(*request.body));
    else
        KXLog::pushLog("[sendAsyncRequest] request : %@", describe(request));
}

std::optional<URLError> decodingError() {
    URLError error;
    error.code = URLError::Unknown;
    error.domain = KXNetwork::kDecodingErrorDomain;
    error.description = "the reply is not a JSON object or array";
    return error;
}

void send(const URLRequest& request, KXNetwork::ReplyHandler handler) {
    logRequest(request);
    platform::URLSession::shared().dataTask(
        request, [handler = std::move(handler)](std::optional<URLResponse> response, std::optional<std::string> body,
                                                std::optional<URLError> error) {
            if (error || !response) {
                if (handler) handler(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
                KXNetwork::showAlertNetworkError();
                return;
            }
            auto reply = platform::JSONSerialization::JSONObjectWithData(body.value_or(std::string()));
            std::optional<URLError> failure = reply ? std::nullopt : decodingError();
            if (handler) handler(std::move(response), std::move(body), std::move(reply), std::move(failure));
        });
}

} // namespace

void KXNetwork::sendAsyncRequest(const std::string& url, ReplyHandler handler) {
    send(makeRequest(url, "GET", std::nullopt, std::nullopt), std::move(handler));
}

void KXNetwork::sendAsyncRequest(const std::string& url, const std::string& method, ReplyHandler handler) {
    send(makeRequest(url, method, std::nullopt, std::nullopt), std::move(handler));
}

void KXNetwork::sendAsyncRequest(const std::string& url, const std::string& method,
                                 const std::optional<HeaderValues>& headerValues, ReplyHandler handler) {
    send(makeRequest(url, method, headerValues, std::nullopt), std::move(handler));
}

void KXNetwork::sendAsyncRequestWithBody(const std::string& url, const std::string& method,
                                         const std::optional<std::string>& body, ReplyHandler handler) {
    send(makeRequest(url, method, std::nullopt, body), std::move(handler));
}

void KXNetwork::sendAsyncRequest(const std::string& url, const std::string& method,
                                 const std::optional<HeaderValues>& headerValues, const std::optional<std::string>& body,
                                 ReplyHandler handler) {
    send(makeRequest(url, method, headerValues, body), std::move(handler));
}

bool KXNetwork::sendSyncRequest(const std::string& url, const std::string& method,
                                const std::optional<HeaderValues>& headerValues, ReplyHandler handler) {
    URLRequest request = makeRequest(url, method, headerValues, std::nullopt);
    logRequest(request);
    platform::URLResult result = platform::URLSession::shared().sendSynchronousRequest(request);
    std::optional<nlohmann::json> reply;
    if (result.body) reply = platform::JSONSerialization::JSONObjectWithData(*result.body);
    if (!result.response) {
        if (handler) handler(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        showAlertNetworkError();
        return false;
    }
    std::optional<URLError> error = reply ? result.error : decodingError();
    if (handler) handler(std::move(result.response), std::move(result.body), std::move(reply), std::move(error));
    return true;
}

void KXNetwork::showAlertNetworkError() {}

const std::vector<std::string>& KXNetwork::secretMembers() {
    static const std::vector<std::string> members{"pLinkToken", "pReceipt", "pPushKey", "linktoken"};
    return members;
}

nlohmann::json KXNetwork::maskedForLog(const nlohmann::json& value) { return KXLog::maskSecrets(value, secretMembers()); }

std::string KXNetwork::maskedBodyForLog(const std::string& jsonText) {
    // The server operations log their body and then send it, so the same text comes here twice
    // in a row: keep the last answer rather than reading the JSON again.
    thread_local std::string lastText, lastMasked;
    if (jsonText != lastText) {
        lastMasked = KXLog::maskSecretsInJSON(jsonText, secretMembers());
        lastText = jsonText;
    }
    return lastMasked;
}

namespace {

// Writes a JSON value as dump() writes it compactly, the secret members masked, keeping only
// the first bytes of the text but counting all of them.
class BoundedLogWriter {
public:
    explicit BoundedLogWriter(std::size_t keep) : keep_(keep) {}

    void write(const nlohmann::json& value) {
        if (value.is_object()) {
            put("{");
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) put(",");
                first = false;
                putScalar(nlohmann::json(it.key()));
                put(":");
                const auto& members = KXNetwork::secretMembers();
                if (std::find(members.begin(), members.end(), it.key()) != members.end())
                    // A secret is masked by the one rule; only this member is copied for it.
                    putScalar(KXNetwork::maskedForLog(nlohmann::json::object({{it.key(), it.value()}}))[it.key()]);
                else
                    write(it.value());
            }
            put("}");
        } else if (value.is_array()) {
            put("[");
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i) put(",");
                write(value[i]);
            }
            put("]");
        } else {
            putScalar(value);
        }
    }

    const std::string& kept() const { return kept_; }
    std::size_t size() const { return size_; }

private:
    void putScalar(const nlohmann::json& value) { put(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)); }
    void put(std::string_view text) {
        size_ += text.size();
        if (kept_.size() < keep_) kept_.append(text.substr(0, keep_ - kept_.size()));
    }

    std::size_t keep_;
    std::string kept_;
    std::size_t size_ = 0;
};

} // namespace

std::string KXNetwork::replyForLog(const nlohmann::json& reply) {
    BoundedLogWriter writer(KXLog::kMaxValueBytes);
    writer.write(reply);
    return KXLog::cutLongValue(writer.kept(), writer.size());
}
