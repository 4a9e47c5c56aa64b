/*
 * Writes files below the data folder's Resources and loads them by name without the extension. A
 * .txt or .json file becomes a TextAsset, and an .asset file becomes an object of the registered
 * class it names, with its fields filled in. A loaded object is answered again for the same name
 * until it is destroyed.
 */
#include "tests/engine/EngineFixture.h"

using engine::Resources;
using engine::TextAsset;

namespace {
class Settings : public engine::Object {
public:
    Settings() {
        addField("gameKey", &gameKey);
        addField("flag", &flag);
    }
    std::string gameKey;
    // Starts as true, so the false read later can only come from the asset file.
    bool flag = true;
};
} // namespace

TEST_F(EngineTest, ResourcesLoadTextAndSettingsAssetsByNameAndKind) {
    engine::ClassRegistry::registerClass<Settings>("Settings");
    auto folder = data() / "Resources";
    testsupport::writeFile(folder / "notice.txt", "line one\nline two");
    testsupport::writeFile(folder / "sub" / "data.json", "{\"a\": 1}");
    testsupport::writeFile(folder / "Settings.asset", R"({"class": "Settings", "fields": {"gameKey": "key", "flag": false}})");
    testsupport::writeFile(folder / "Broken.asset", "{");
    testsupport::writeFile(folder / "Stranger.asset", R"({"class": "Unregistered"})");

    auto notice = Resources::Load<TextAsset>("notice");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text(), "line one\nline two");
    EXPECT_EQ(Resources::Load<TextAsset>("sub/data")->text(), "{\"a\": 1}");

    auto settings = Resources::Load<Settings>("Settings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->gameKey, "key");
    EXPECT_FALSE(settings->flag);
    EXPECT_EQ(Resources::Load("Settings"), settings) << "the same name answers the same object";

    EXPECT_EQ(Resources::Load<TextAsset>("Settings"), nullptr) << "another kind";
    EXPECT_EQ(Resources::Load<Settings>("notice"), nullptr);
    // Broken is no valid JSON and Stranger names a class nobody registered. The last three are
    // absolute or contain "..", and "sub/../notice" gives nothing although notice itself loads.
    for (const char* name : {"missing", "", "Broken", "Stranger", "../Scenes/Build", "/etc/passwd", "sub/../notice"})
        EXPECT_EQ(Resources::Load(name), nullptr) << name;

    engine::Object::Destroy(settings);
    auto again = Resources::Load<Settings>("Settings");
    ASSERT_TRUE(engine::exists(again));
    EXPECT_NE(again, settings) << "a destroyed asset is loaded afresh";
}
