#pragma once
// The engine's objects: anything a scene or a resource file can make (game objects,
// components, assets), with the engine's own notion of existence: an object that has been
// destroyed counts as missing, exactly as an absent one.
//
// Script classes are made by name from scene and asset files, so each one registers a
// factory with ClassRegistry; the fields such a file may set are declared by the object
// itself with addField (no reflection).
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace engine {

class Texture;

class Object : public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    // The name the class was made under (ClassRegistry), or the built-in kind's name.
    const std::string& className() const { return className_; }

    bool isDestroyed() const { return destroyed_; }
    // Marks the object destroyed; a game object takes its components with it.
    static void Destroy(const std::shared_ptr<Object>& object);

    // Sets a declared field from a file's value. Answers false, with the reason, for an
    // unknown field or a value of another kind; the field then keeps its value.
    bool setField(const std::string& field, const nlohmann::json& value, std::string& error);
    // Every field of the table, in the file's order; answers the reasons of those refused.
    std::vector<std::string> setFields(const nlohmann::json& fields);

protected:
    void addField(const std::string& field, std::string* target);
    void addField(const std::string& field, int* target);
    void addField(const std::string& field, float* target);
    void addField(const std::string& field, bool* target);
    // A texture field takes a path under the application's data folder.
    void addField(const std::string& field, std::shared_ptr<Texture>* target);

    virtual void onDestroy() {}

private:
    friend class ClassRegistry;
    std::string name_;
    std::string className_;
    bool destroyed_ = false;
    std::map<std::string, std::function<bool(const nlohmann::json&, std::string&)>> fields_;
};

using ObjectPtr = std::shared_ptr<Object>;

// The engine's object test: false for an absent object and for a destroyed one alike.
template <class T>
bool exists(const std::shared_ptr<T>& object) {
    return object && !object->isDestroyed();
}

// A picture (PNG file).
class Texture : public Object {
public:
    explicit Texture(std::filesystem::path path);
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A text resource.
class TextAsset : public Object {
public:
    explicit TextAsset(std::string text);
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

using TexturePtr = std::shared_ptr<Texture>;
using TextAssetPtr = std::shared_ptr<TextAsset>;

// Script classes by name: components for scenes, asset classes for settings resources.
// Registration is explicit (a static library drops unreferenced registrars).
class ClassRegistry {
public:
    using Factory = std::function<ObjectPtr()>;
    static void registerClass(const std::string& className, Factory factory);
    template <class T>
    static void registerClass(const std::string& className) {
        registerClass(className, [] { return std::make_shared<T>(); });
    }
    static bool isRegistered(const std::string& className);
    // A new object of the class, its className set; nullptr for an unknown class.
    static ObjectPtr create(const std::string& className);
    // Gives a directly made object its class name (tests, objects made by code).
    static void name(Object& object, const std::string& className) { object.className_ = className; }
    static void clear();
};

} // namespace engine
