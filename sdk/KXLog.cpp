#include "sdk/KXLog.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "platform/Console.h"
#include "platform/DateFormat.h"
#include "sdk/KXDefines.h"
#include "sdk/KXSDK.h"

namespace {
constexpr char kFiller[] = "********";
constexpr std::size_t kShownChars = 4;
constexpr std::size_t kShortSecret = 12;  // shorter values show nothing but the filler
} // namespace

std::shared_ptr<KXLog> KXLog::sharedManager() {
    static auto* shared = new std::shared_ptr<KXLog>(std::make_shared<KXLog>());  // lives until the process ends
    return *shared;
}

bool KXLog::isSilent() { return KXSDK::sharedManager()->serviceMode() == EServiceModeReal; }

std::string KXLog::escapeControls(std::string_view value) { return platform::escapeControls(value); }

void KXLog::pushFormatted(std::string_view format, std::vector<platform::FormatArg> args) {
    for (auto& arg : args)
        if (auto text = std::get_if<std::string>(&arg.value()); text && platform::needsEscaping(*text))
            arg = platform::FormatArg(platform::escapeControls(*text));
    pushMessage(platform::formatArgs(format, args));
}

void KXLog::pushMessage(const std::string& message) {
    if (isSilent()) return;
    platform::Console::write(message);
    const std::string stamp = platform::DateFormat::format("yyyy-MM-dd HH:mm:ss.SSS");
    std::string line;
    line.reserve(stamp.size() + message.size() + 3);
    line.append("[").append(stamp).append("] ").append(message);
    sharedManager()->addLogData(line);
}

void KXLog::addLogData(const std::string& line) {
    if (isSilent()) return;
    if (auto d = delegate(); d && d->respondsTo(KXLogDelegate::Message::didPushedLog)) d->didPushedLog(line);
    if (starts_.size() >= kMaxLines) popLogData();
    starts_.push_back(end_);
    append(line);
    append("\n");
    if (outsideText_) {
        *outsideText_ += line;
        *outsideText_ += '\n';
    }
}

void KXLog::popLogData() {
    if (isSilent() || starts_.empty()) return;
    const std::uint32_t next = starts_.size() > 1 ? starts_[1] : end_;
    const std::size_t length = std::uint32_t(next - starts_.front());
    ringStart_ = (ringStart_ + length) % ring_.size();
    ringUsed_ -= length;
    starts_.pop_front();
    // A logText set from outside may not start with the line; never cut past its end.
    if (outsideText_) outsideText_->erase(0, std::min(length, outsideText_->size()));
    // Give back a ring that has become mostly empty (the lines got shorter).
    if (ring_.size() > kMinRingBytes && ringUsed_ < ring_.size() / 2) resizeRing(ringUsed_ + ringUsed_ / 4);
}

void KXLog::clearLogs() {
    if (isSilent()) return;
    auto log = sharedManager();
    if (log->starts_.empty()) return;
    if (auto d = log->delegate(); d && d->respondsTo(KXLogDelegate::Message::didClearedLog)) d->didClearedLog();
    // Give the memory back, not only the lines.
    std::deque<std::uint32_t>().swap(log->starts_);
    std::vector<char>().swap(log->ring_);
    log->ringStart_ = log->ringUsed_ = 0;
    log->outsideText_.reset();
}

std::string KXLog::logText() const {
    if (outsideText_) return *outsideText_;
    std::string text(ringUsed_, '\0');
    if (!starts_.empty()) copyOut(starts_.front(), ringUsed_, text.data());
    return text;
}

void KXLog::setLogText(std::string text) { outsideText_ = std::move(text); }

std::string KXLog::lineAt(std::size_t i) const {
    const std::uint32_t from = starts_.at(i);
    const std::uint32_t to = i + 1 < starts_.size() ? starts_[i + 1] : end_;
    std::string line(std::uint32_t(to - from) - 1, '\0');  // without its "\n"
    copyOut(from, line.size(), line.data());
    return line;
}

void KXLog::copyOut(std::uint32_t at, std::size_t n, char* out) const {
    const std::size_t begin = (ringStart_ + std::uint32_t(at - starts_.front())) % ring_.size();
    const std::size_t first = std::min(n, ring_.size() - begin);
    std::copy_n(ring_.data() + begin, first, out);
    std::copy_n(ring_.data(), n - first, out + first);
}

void KXLog::append(std::string_view bytes) {
    if (bytes.empty()) return;
    if (ringUsed_ + bytes.size() > ring_.size()) {
        const std::size_t need = ringUsed_ + bytes.size();
        resizeRing(std::max(kMinRingBytes, need + need / 4));
    }
    const std::size_t at = (ringStart_ + ringUsed_) % ring_.size();
    const std::size_t first = std::min(bytes.size(), ring_.size() - at);
    std::copy_n(bytes.data(), first, ring_.data() + at);
    std::copy_n(bytes.data() + first, bytes.size() - first, ring_.data());
    ringUsed_ += bytes.size();
    end_ += std::uint32_t(bytes.size());
}

void KXLog::resizeRing(std::size_t capacity) {
    std::vector<char> bigger(std::max(capacity, kMinRingBytes));
    if (ringUsed_ > 0) {
        const std::size_t first = std::min(ringUsed_, ring_.size() - ringStart_);
        std::copy_n(ring_.data() + ringStart_, first, bigger.data());
        std::copy_n(ring_.data(), ringUsed_ - first, bigger.data() + first);
    }
    ring_.swap(bigger);
    ringStart_ = 0;
}

std::string KXLog::cutLongValue(std::string_view value, std::size_t fullSize) {
    fullSize = std::max(fullSize, value.size());
    if (fullSize <= kMaxValueBytes) return std::string(value);
    std::size_t n = std::min(kMaxValueBytes, value.size());
    // Never end inside a UTF-8 sequence: stop before the one that does not fit whole.
    std::size_t lead = n;
    while (lead > 0 && (static_cast<unsigned char>(value[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
        const auto c = static_cast<unsigned char>(value[lead - 1]);
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (lead - 1 + length > n) n = lead - 1;
    }
    std::string out(value.substr(0, n));
    return out.append("... (").append(std::to_string(fullSize)).append(" bytes)");
}

std::string KXLog::maskSecret(const std::optional<std::string>& value) {
    if (!value) return "(null)";
    if (value->empty()) return "";
    if (value->size() < kShortSecret) return kFiller;
    std::size_t n = kShownChars;
    // Never split a UTF-8 sequence.
    while (n > 0 && (static_cast<unsigned char>((*value)[n]) & 0xC0) == 0x80) --n;
    return value->substr(0, n) + kFiller;
}

const std::vector<std::string>& KXLog::secretMembers() {
    static const std::vector<std::string> members{"accessToken", "refreshToken", "pushToken", "gameToken"};
    return members;
}

nlohmann::json KXLog::maskSecrets(nlohmann::json value, const std::vector<std::string>& members) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            bool secret = std::find(members.begin(), members.end(), it.key()) != members.end();
            if (secret && it.value().is_string())
                it.value() = maskSecret(it.value().get<std::string>());
            else if (secret && !it.value().is_null())
                it.value() = kFiller;
            else
                it.value() = maskSecrets(std::move(it.value()), members);
        }
    } else if (value.is_array()) {
        for (auto& item : value) item = maskSecrets(std::move(item), members);
    }
    return value;
}

std::string KXLog::maskSecretsInJSON(const std::string& text, const std::vector<std::string>& members) {
    if (text.empty()) return text;
    // Without any of the names (an escaped name could hide behind "\u") there is nothing to mask
    // in a JSON text: only check that it is one, and keep it as it is.
    if (text.find("\\u") == std::string::npos &&
        std::none_of(members.begin(), members.end(), [&](const std::string& m) { return text.find(m) != std::string::npos; })) {
        auto first = text.find_first_not_of(" \t\r\n");
        bool container = first != std::string::npos && (text[first] == '{' || text[first] == '[');
        return container && nlohmann::json::accept(text) ? text : maskSecret(text);
    }
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return maskSecret(text);
    return maskSecrets(std::move(parsed), members).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Parameter names (compared without case, after %-decoding) whose values are secrets.
bool isSecretParameter(std::string_view encoded) {
    static const char* const kNames[] = {"access_token", "id_token",     "refresh_token", "code",
                                         "token",        "auth_token",   "oauth_token",   "oauth_token_secret",
                                         "client_secret", "password",    "signed_request", "session_key"};
    std::string name;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%' && i + 2 < encoded.size() && std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(encoded[i + 2]))) {
            c = char(std::stoi(std::string(encoded.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else if (c == '+') {
            c = ' ';
        }
        name += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return name == n; });
}

// "a=1&access_token=..." with the secret values masked. A pair may also follow a ';' (as some
// servers separate them) or a '?' inside a pair (a fragment's own query, "#/route?code=...").
// A secret value runs to the next '&': a ';' or '?' in it hides nothing of it.
void appendMaskedParameters(std::string& out, std::string_view parameters) {
    while (true) {
        const auto end = parameters.find('&');
        const std::string_view part = parameters.substr(0, end);
        std::size_t shown = part.size();  // the part is written as it is up to here, the rest masked
        for (std::size_t start = 0; start < part.size();) {
            const auto stop = part.find_first_of("=;?", start);
            if (stop == std::string_view::npos) break;
            if (part[stop] == '=' && isSecretParameter(part.substr(start, stop - start))) {
                shown = stop + 1;
                break;
            }
            start = part[stop] == '=' ? part.find_first_of(";?", stop) : stop;
            if (start == std::string_view::npos) break;
            ++start;
        }
        out.append(part.substr(0, shown));
        if (shown < part.size()) out.append(KXLog::maskSecret(std::string(part.substr(shown))));
        if (end == std::string_view::npos) break;
        out += '&';
        parameters.remove_prefix(end + 1);
    }
}

} // namespace

std::string KXLog::maskSecretsInURL(std::string_view url) {
    if (url.find_first_of("?#@") == std::string_view::npos) return std::string(url);
    std::string out;
    out.reserve(url.size());
    // The password of "scheme://user:password@host".
    if (auto slashes = url.find("://"); slashes != std::string_view::npos) {
        const std::size_t start = slashes + 3;
        const std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view userInfo = authority.substr(0, at);
            if (auto colon = userInfo.find(':'); colon != std::string_view::npos) {
                out.append(url.substr(0, start + colon + 1)).append(maskSecret(std::string(userInfo.substr(colon + 1))));
                url.remove_prefix(start + at);
            }
        }
    }
    const auto query = url.find_first_of("?#");
    out.append(url.substr(0, query));
    if (query == std::string_view::npos) return out;
    url.remove_prefix(query);
    if (url.front() == '?') {
        const auto fragment = url.find('#');
        out += '?';
        appendMaskedParameters(out, url.substr(1, fragment == std::string_view::npos ? fragment : fragment - 1));
        if (fragment == std::string_view::npos) return out;
        url.remove_prefix(fragment);
    }
    out += '#';
    appendMaskedParameters(out, url.substr(1));
    return out;
}
