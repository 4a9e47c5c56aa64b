/*
 * Registers the plug-in's classes first, then the sample's own, so one call covers both before a
 * scene is loaded.
 */
#include "scripts/sample/SampleClasses.h"

#include "engine/Object.h"
#include "scripts/plugin/PluginClasses.h"
#include "scripts/sample/EmptyBehaviour.h"
#include "scripts/sample/SampleMenu.h"

void RegisterSampleClasses() {
    RegisterPluginClasses();
    engine::ClassRegistry::registerClass<SampleMenu>(SampleMenu::kClassName);
    engine::ClassRegistry::registerClass<EmptyBehaviour>(EmptyBehaviour::kClassName);
}
