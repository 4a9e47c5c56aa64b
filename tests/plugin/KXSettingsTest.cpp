#include "tests/plugin/PluginFixture.h"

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

TEST_F(KXSettingsTest, TheAssetIsLoadedOnceAndAgainOnlyOnceDestroyed) {
    writeSettings({{"gameKey", "G-123"}, {"serviceModeName", "real"}, {"pluginFlag", false}});
    auto instance = KXSettings::Instance();
    EXPECT_EQ(KXSettings::GameKey(), "G-123");
    EXPECT_EQ(KXSettings::ServiceModeName(), "real");
    EXPECT_FALSE(KXSettings::PluginFlag());
    EXPECT_TRUE(KXSettings::SpareFlag());

    writeData("Resources/KXSettings.asset", R"({"class":"KXSettings","fields":{"gameKey":"changed"}})");
    EXPECT_EQ(KXSettings::GameKey(), "G-123");
    EXPECT_EQ(KXSettings::Instance(), instance);

    engine::Object::Destroy(instance);
    engine::Resources::UnloadAll();
    EXPECT_EQ(KXSettings::GameKey(), "changed");
}

TEST_F(KXSettingsTest, AResourceOfAnotherKindCountsAsMissing) {
    for (const char* file : {"Resources/KXSettings.asset", "Resources/KXSettings.txt"}) {
        SCOPED_TRACE(file);
        std::filesystem::remove_all(dataPath() / "Resources");
        if (std::string(file).ends_with(".asset"))
            writeData(file, R"({"class":"LogoSceneLoader","fields":{"nextSceneName":"x"}})");
        else
            writeData(file, "gameKey=G-1");
        forgetSettings();
        EXPECT_EQ(KXSettings::GameKey(), "");
        EXPECT_TRUE(KXSettings::PluginFlag());
    }
}
