/*
 * Ties each plug-in class to its lookup name; these names must match the ones in the files, so
 * changing a constant breaks existing assets.
 */
#include "scripts/plugin/PluginClasses.h"

#include "engine/Object.h"
#include "scripts/plugin/KXEventListener.h"
#include "scripts/plugin/KXSettings.h"
#include "scripts/plugin/LogoSceneLoader.h"

void RegisterPluginClasses() {
    engine::ClassRegistry::registerClass<KXEventListener>(KXEventListener::kClassName);
    engine::ClassRegistry::registerClass<LogoSceneLoader>(LogoSceneLoader::kClassName);
    engine::ClassRegistry::registerClass<KXSettings>(KXSettings::kResourceName);
}
