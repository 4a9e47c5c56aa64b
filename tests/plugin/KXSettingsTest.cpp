/*
 * Checks how the settings are found, cached and replaced by defaults. The static getters read
 * through one instance, which is loaded from the resource named KXSettings on first use and then
 * kept, so a test that changes the file must also drop the instance before the change shows. A
 * missing resource is accepted silently, while one that is there but unusable is reported in the
 * engine log. The last test goes through KXSDKPlugin::Init to see those reports in their order.
 */
#include "tests/plugin/PluginFixture.h"
#include "scripts/plugin/KXSDKPlugin.h"

using KXSettingsTest = PluginTest;

TEST_F(KXSettingsTest, WithoutTheAssetTheDefaultsServeFromOneInstance) {
    auto first = KXSettings::Instance();
    EXPECT_EQ(KXSettings::Instance(), first);
    for (const auto& text : {KXSettings::GameKey(), KXSettings::AndroidValue1(), KXSettings::SpareText1(),
                             KXSettings::SpareText2(), KXSettings::AndroidValue2(), KXSettings::SpareText3(),
                             KXSettings::AndroidValue3(), KXSettings::ServiceModeName()})
        EXPECT_EQ(text, "");
    EXPECT_TRUE(KXSettings::SpareFlag());
    EXPECT_TRUE(KXSettings::PluginFlag());
    EXPECT_TRUE(lines.empty());
}

// A field that the asset leaves out keeps its default: only pluginFlag is given, as false, and
// SpareFlag stays true.
TEST_F(KXSettingsTest, TheAssetIsLoadedOnceAndAgainOnlyOnceDestroyed) {
    writeSettings({{"gameKey", "G-123"}, {"serviceModeName", "real"}, {"pluginFlag", false}});
    auto instance = KXSettings::Instance();
    EXPECT_EQ(KXSettings::GameKey(), "G-123");
    EXPECT_EQ(KXSettings::ServiceModeName(), "real");
    EXPECT_FALSE(KXSettings::PluginFlag());
    EXPECT_TRUE(KXSettings::SpareFlag());

    // Written with writeData because writeSettings would also drop the cached instance, and the
    // point here is that a changed file alone has no effect.
    writeData("Resources/KXSettings.asset", R"({"class":"KXSettings","fields":{"gameKey":"changed"}})");
    EXPECT_EQ(KXSettings::GameKey(), "G-123");
    EXPECT_EQ(KXSettings::Instance(), instance);

    engine::Object::Destroy(instance);
    engine::Resources::UnloadAll();
    EXPECT_EQ(KXSettings::GameKey(), "changed");
}

// A resource is looked up by name without its extension, so KXSettings.txt is found as well, but
// as a text asset that cannot serve as settings.
TEST_F(KXSettingsTest, AResourceOfAnotherKindCountsAsMissing) {
    for (const char* file : {"Resources/KXSettings.asset", "Resources/KXSettings.txt"}) {
        SCOPED_TRACE(file);
        std::filesystem::remove_all(dataPath() / "Resources");
        if (std::string(file).ends_with(".asset"))
            writeData(file, R"({"class":"LogoSceneLoader","fields":{"nextSceneName":"x"}})");
        else
            writeData(file, "gameKey=G-1");
        // Needed after writeData, or the getters would go on answering from the instance already
        // loaded.
        forgetSettings();
        EXPECT_EQ(KXSettings::GameKey(), "");
        EXPECT_TRUE(KXSettings::PluginFlag());
    }
}

TEST_F(KXSettingsTest, AnAssetThatCannotServeIsNamedInTheEngineLogAndInitSaysTheSDKIsNotInitialised) {
    // In the cases below a file fails in one of two ways: its text cannot be read as an asset,
    // which gives an entry in lines, or it loads as another kind, which gives kind and no earlier
    // line.
    struct Case {
        const char* file;
        std::string bytes;
        std::vector<std::string> lines;  // before the line naming the asset
        const char* kind;                // what the resource is instead, if anything
    };
    // The cut-off text is 34 bytes long, so byte 35 is the place just past its end where the
    // parser wanted a value. The deep case has balanced brackets and would be valid JSON; only the
    // limit of 512 levels turns it down.
    const Case cases[] = {
        {"KXSettings.asset", "", {"Resources: the asset 'KXSettings' is not a settings asset: the text is empty"}, nullptr},
        {"KXSettings.asset", R"({"class": "KXSettings", "fields": )",
         {"Resources: the asset 'KXSettings' is not a settings asset: the text is not valid JSON (at byte 35)"}, nullptr},
        {"KXSettings.asset", R"({"class": "KXSettings", "fields": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         {"Resources: the asset 'KXSettings' is not a settings asset: the text nests deeper than 512 levels"}, nullptr},
        {"KXSettings.asset", R"({"fields": {"gameKey": "G-1"}})",
         {"Resources: the asset 'KXSettings' is not a settings asset: it has no \"class\" text"}, nullptr},
        {"KXSettings.asset", R"({"class": "LogoSceneLoader"})", {}, "LogoSceneLoader"},
        {"KXSettings.txt", "gameKey=G-1", {}, "TextAsset"},
    };
    for (const auto& c : cases) {
        // Cut to 40 bytes because the nested case is more than 200,000 bytes long.
        SCOPED_TRACE(c.bytes.substr(0, 40));
        std::filesystem::remove_all(dataPath() / "Resources");
        writeData(std::string("Resources/") + c.file, c.bytes);
        forgetSettings();
        lines.clear();
        calls().clear();
        KXSDKPlugin::Init();
        auto expected = std::vector<std::string>{"[KXSDKPlugin] Init"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back("KXSettings: the settings asset 'KXSettings' (" + (dataPath() / "Resources" / c.file).string() +
                           ") cannot be used" + (c.kind ? std::string(": it is a ") + c.kind + ", not a KXSettings" : "") +
                           "; the defaults serve.");
        expected.push_back("[KXSDKPlugin] Init: the settings asset 'KXSettings' gives no game key: the SDK is not initialised.");
        // Init may log more after these lines, so only the beginning is compared. Taking the
        // smaller size keeps resize from padding a short log with empty lines, and such a log
        // still fails the comparison.
        lines.resize(std::min(lines.size(), expected.size()));
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(calls().front(), "iosInitSDK(,-1)");
    }

    // A usable asset without a game key: only Init's line.
    writeSettings({{"serviceModeName", "beta"}});
    // The loop's last case left "cannot be used" in the log, which would break the check below.
    lines.clear();
    KXSDKPlugin::Init();
    EXPECT_TRUE(logged("[KXSDKPlugin] Init: the settings asset 'KXSettings' gives no game key: the SDK is not initialised."));
    EXPECT_FALSE(loggedSomething("cannot be used"));
    writeSettings({{"gameKey", "G-1"}});
    lines.clear();
    KXSDKPlugin::Init();
    EXPECT_FALSE(loggedSomething("no game key"));
}
