#pragma once
// Registers the plug-in's component and asset classes with the engine by name, so that scene
// and resource files can make them.
void RegisterPluginClasses();
