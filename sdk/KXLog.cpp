#include "sdk/KXLog.h"

#include <algorithm>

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

void KXLog::pushMessage(const std::string& message) {
    if (isSilent()) return;
    platform::Console::write(message);
    std::string line = "[" + platform::DateFormat::format("yyyy-MM-dd HH:mm:ss.SSS") + "] " + message;
    sharedManager()->addLogData(line);
}

void KXLog::addLogData(const std::string& line) {
    if (isSilent()) return;
    if (auto d = delegate(); d && d->respondsTo(KXLogDelegate::Message::didPushedLog)) d->didPushedLog(line);
    if (logs_.size() >= kMaxLines) popLogData();
    logs_.push_back(line);
    text_ += line;
    text_ += '\n';
}

void KXLog::popLogData() {
    if (isSilent() || logs_.empty()) return;
    // A logText set from outside may not start with the line; never cut past its end.
    head_ += std::min(logs_.front().size() + 1, text_.size() - head_);
    logs_.pop_front();
    if (head_ > text_.size() / 2 && head_ > 4096) {
        text_.erase(0, head_);
        head_ = 0;
    }
}

void KXLog::clearLogs() {
    if (isSilent()) return;
    auto log = sharedManager();
    if (log->logs_.empty()) return;
    if (auto d = log->delegate(); d && d->respondsTo(KXLogDelegate::Message::didClearedLog)) d->didClearedLog();
    log->logs_.clear();
    log->text_.clear();
    log->head_ = 0;
}

void KXLog::setLogText(std::string text) {
    text_ = std::move(text);
    head_ = 0;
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
