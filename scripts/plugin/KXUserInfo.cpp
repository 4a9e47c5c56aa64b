/*
 * Turns the parsed user JSON into a record, using one lambda and the header's property list.
 */
#include "scripts/plugin/KXUserInfo.h"

#include "scripts/plugin/Json.h"

std::shared_ptr<KXUserInfo> KXUserInfoFromTable(const JsonValue& table) {
    auto info = std::make_shared<KXUserInfo>();
    auto text = [&](const char* member) -> std::optional<std::string> {
        std::string t = table[member].toText();
        if (t.empty()) return std::nullopt;
        return t;
    };
// For id this expands to info->setId(text("id")), so renaming a property also changes the JSON
// member read.
#define KX_USERINFO_FILL(name, Name) info->set##Name(text(#name));
    KX_USERINFO_TEXT_PROPERTIES(KX_USERINFO_FILL)
#undef KX_USERINFO_FILL
    info->setIsLinked(text("isLinked").has_value());
    return info;
}
