#pragma once
// The game's SDK settings: an asset among the resources ("KXSettings.asset"), read through one
// shared instance. Without the asset, or with a resource of that name of another kind, a new
// instance with the defaults serves.
#include <memory>
#include <string>

#include "engine/Object.h"

class KXSettings : public engine::Object {
public:
    static constexpr const char* kResourceName = "KXSettings";

    KXSettings();

    // The shared instance; never none. Loads the asset on first use and again once the cached
    // instance has been destroyed.
    static std::shared_ptr<KXSettings> Instance();

    static std::string GameKey() { return Instance()->gameKey; }
    static std::string AndroidValue1() { return Instance()->androidValue1; }
    static std::string SpareText1() { return Instance()->spareText1; }
    static std::string SpareText2() { return Instance()->spareText2; }
    static std::string AndroidValue2() { return Instance()->androidValue2; }
    static std::string SpareText3() { return Instance()->spareText3; }
    static std::string AndroidValue3() { return Instance()->androidValue3; }
    static std::string ServiceModeName() { return Instance()->serviceModeName; }
    static bool SpareFlag() { return Instance()->spareFlag; }
    static bool PluginFlag() { return Instance()->pluginFlag; }

    std::string gameKey;
    std::string androidValue1;
    std::string spareText1;
    std::string spareText2;
    std::string androidValue2;
    std::string spareText3;
    std::string androidValue3;
    std::string serviceModeName;
    bool spareFlag = true;
    bool pluginFlag = true;
};
