#pragma once
// Puts the SDK's settings into the Android build's manifest as meta-data entries under its
// application element, namespace-aware, and saves it indented with CRLF line breaks.
#include <stdexcept>
#include <string>
#include <string_view>

#include <libxml/tree.h>

// A manifest that cannot be read, or a value with a stray brace.
class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AndroidManifestWriter {
public:
    AndroidManifestWriter() = default;

    // The manifest's place under the engine's data folder.
    static constexpr const char* kManifestPath = "Plugins/Android/AndroidManifest.xml";

    // Writes the settings into the manifest at its place (its folder is made when missing).
    static void GenerateManifest();
    // Writes the settings into the manifest file at the path. Throws ManifestError for a missing
    // or malformed file or a value the brace formatting rejects; the file is then untouched.
    static void WriteManifest(const std::string& path);
    // The same with the three settings texts given.
    static void WriteManifest(const std::string& path, const std::string& value1, const std::string& value2,
                              const std::string& value3);

    // The first child of the node (a document or an element) whose qualified name is the name.
    static xmlNodePtr FindChildNode(xmlNodePtr node, std::string_view name);
    // Replaces app's child element of e's name and android name by e, or appends e.
    static void AddOrReplaceElement(xmlNodePtr app, xmlNodePtr e);
    // The first child element of app with that qualified name whose "name" attribute, in the
    // namespace app binds to the android prefix, is the name.
    static bool FindElementByAndroidName(xmlNodePtr app, std::string_view name, std::string_view elementName,
                                         xmlNodePtr& found);
};
