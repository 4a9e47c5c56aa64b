#pragma once
// Registers the sample's script classes (and the plug-in's) with the engine by name, so that
// the scene files can make them.
void RegisterSampleClasses();
