/*
 * Keeps the one settings object that the static getters read, loading it on demand. The
 * constructor binds field names to members, and Instance fills a function-local cache from the
 * resource or, failing that, from a default object.
 */
#include "scripts/plugin/KXSettings.h"

#include "engine/Application.h"

namespace {
// Returns a reference, so Instance can replace the cached pointer in place; a copy would lose the
// loaded object.
std::shared_ptr<KXSettings>& cached() {
    static std::shared_ptr<KXSettings> instance;
    return instance;
}
} // namespace

KXSettings::KXSettings() {
    addField("gameKey", &gameKey);
    addField("androidValue1", &androidValue1);
    addField("spareText1", &spareText1);
    addField("spareText2", &spareText2);
    addField("androidValue2", &androidValue2);
    addField("spareText3", &spareText3);
    addField("androidValue3", &androidValue3);
    addField("serviceModeName", &serviceModeName);
    addField("spareFlag", &spareFlag);
    addField("pluginFlag", &pluginFlag);
}

std::shared_ptr<KXSettings> KXSettings::Instance() {
    auto& instance = cached();
    if (engine::exists(instance)) return instance;
    auto resource = engine::Resources::Load(kResourceName);
    // The cast gives null both for a missing resource and for one of another class; the test below
    // handles both.
    instance = std::dynamic_pointer_cast<KXSettings>(resource);
    if (!engine::exists(instance)) {
        // Without the asset the defaults serve silently; with one that cannot serve, say so.
        if (auto file = engine::Resources::fileOf(kResourceName))
            engine::Debug::LogWarning(std::string("KXSettings: the settings asset '") + kResourceName + "' (" +
                                      file->string() + ") cannot be used" +
                                      (engine::exists(resource) ? ": it is a " + resource->className() + ", not a KXSettings"
                                                                : std::string()) +
                                      "; the defaults serve.");
        instance = std::make_shared<KXSettings>();
        // The fallback gets the asset's name and is cached like a loaded one, so later calls
        // neither retry the load nor repeat the warning.
        engine::ClassRegistry::name(*instance, kResourceName);
    }
    return instance;
}
