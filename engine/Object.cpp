/*
 * Handles an object's destroyed flag, sets its declared fields from JSON and makes objects from
 * class names. addField stores a setter that checks a value before writing it; setField looks the
 * setter up and adds the field and class to its error text, and setFields does this for a whole
 * table. The class registry is the one part here guarded by a lock.
 */
#include "engine/Object.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "engine/Application.h"

namespace engine {

namespace {

std::mutex gRegistryMutex;
// Built on first use, so a registration made during static initialization finds it ready. Callers
// hold gRegistryMutex.
std::map<std::string, ClassRegistry::Factory>& registry() {
    static std::map<std::string, ClassRegistry::Factory> classes;
    return classes;
}

const char* kindOf(const nlohmann::json& value) {
    return value.type_name();
}

} // namespace

void Object::Destroy(const std::shared_ptr<Object>& object) {
    if (!object || object->destroyed_) return;
    // Set before onDestroy, so a Destroy that comes back to this object returns at once. Memory is
    // freed only when the last shared_ptr goes.
    object->destroyed_ = true;
    object->onDestroy();
}

bool Object::setField(const std::string& field, const nlohmann::json& value, std::string& error) {
    auto it = fields_.find(field);
    if (it == fields_.end()) {
        error = "no field '" + field + "' in " + (className_.empty() ? std::string("object") : className_);
        return false;
    }
    if (!it->second(value, error)) {
        error = "field '" + field + "' of " + className_ + ": " + error;
        return false;
    }
    return true;
}

std::vector<std::string> Object::setFields(const nlohmann::json& fields) {
    std::vector<std::string> errors;
    if (fields.is_null()) return errors;
    if (!fields.is_object()) {
        errors.push_back("the fields of " + className_ + " are not a table");
        return errors;
    }
    // A refused field does not stop the rest: with two fields and one bad value, the other is set
    // and one error is returned.
    for (const auto& [key, value] : fields.items()) {
        std::string error;
        if (!setField(key, value, error)) errors.push_back(error);
    }
    return errors;
}

// A field setter that takes values passing the check and refuses the others.
template <class T, class Check>
std::function<bool(const nlohmann::json&, std::string&)> assigner(T* target, Check accepts, const char* expected) {
    // The raw pointer is kept as long as the object's fields_, so the target should be a member of
    // the same object. Checking first also keeps get from throwing on a wrong type.
    return [target, accepts, expected](const nlohmann::json& v, std::string& error) {
        if (!accepts(v)) {
            error = std::string(expected) + " was expected, not " + kindOf(v);
            return false;
        }
        *target = v.get<T>();
        return true;
    };
}

void Object::addField(const std::string& field, std::string* target) {
    fields_[field] = assigner(target, [](const nlohmann::json& v) { return v.is_string(); }, "a text");
}

// 3000000000 is stored as unsigned and exceeds 2147483647, so it is refused. 2.0 is refused as
// well, since the library holds it as a floating-point number.
void Object::addField(const std::string& field, int* target) {
    fields_[field] = assigner(
        target,
        [](const nlohmann::json& v) {
            // Unsigned first: one beyond the signed range would read back negative.
            if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= std::uint64_t(INT32_MAX);
            return v.is_number_integer() && v.get<std::int64_t>() >= INT32_MIN && v.get<std::int64_t>() <= INT32_MAX;
        },
        "a 32-bit whole number");
}

void Object::addField(const std::string& field, float* target) {
    // A number beyond a float's range has no float to become.
    fields_[field] = assigner(
        target,
        [](const nlohmann::json& v) {
            // Whole numbers pass too. The test is on the double: 1e39 is refused because the limit
            // is about 3.4e38.
            return v.is_number() && std::fabs(v.get<double>()) <= std::numeric_limits<float>::max();
        },
        "a number within a float's range");
}

void Object::addField(const std::string& field, bool* target) {
    fields_[field] = assigner(target, [](const nlohmann::json& v) { return v.is_boolean(); }, "a flag");
}

void Object::addField(const std::string& field, std::shared_ptr<Texture>* target) {
    fields_[field] = [target](const nlohmann::json& v, std::string& error) {
        if (v.is_null()) {
            target->reset();
            return true;
        }
        if (!v.is_string()) {
            error = std::string("a picture path was expected, not ") + kindOf(v);
            return false;
        }
        std::filesystem::path relative(v.get<std::string>());
        for (const auto& part : relative)
            if (part == "..") {
                error = "the picture path leaves the data folder";
                return false;
            }
        // An empty path has no parts and so gets past the loop. An absolute one must stop here,
        // because the / below would drop the data folder and use it alone.
        if (relative.empty() || relative.is_absolute()) {
            error = "the picture path must be relative to the data folder";
            return false;
        }
        auto path = std::filesystem::path(Application::dataPath()) / relative;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            error = "no picture at " + path.string();
            return false;
        }
        auto texture = std::make_shared<Texture>(path);
        texture->setName(relative.stem().string());
        *target = std::move(texture);
        return true;
    };
}

Texture::Texture(std::filesystem::path path) : path_(std::move(path)) {
    ClassRegistry::name(*this, "Texture2D");
}

TextAsset::TextAsset(std::string text) : text_(std::move(text)) {
    ClassRegistry::name(*this, "TextAsset");
}

void ClassRegistry::registerClass(const std::string& className, Factory factory) {
    std::lock_guard lock(gRegistryMutex);
    registry()[className] = std::move(factory);
}

bool ClassRegistry::isRegistered(const std::string& className) {
    std::lock_guard lock(gRegistryMutex);
    return registry().count(className) != 0;
}

ObjectPtr ClassRegistry::create(const std::string& className) {
    // Copied under the lock and called outside it: std::mutex is not recursive, so a factory that
    // used the registry would otherwise deadlock.
    Factory factory;
    {
        std::lock_guard lock(gRegistryMutex);
        auto it = registry().find(className);
        if (it == registry().end()) return nullptr;
        factory = it->second;
    }
    ObjectPtr object = factory ? factory() : nullptr;
    // Set after construction, so it replaces a name given in the constructor, and constructors do
    // not see it yet.
    if (object) object->className_ = className;
    return object;
}

void ClassRegistry::clear() {
    std::lock_guard lock(gRegistryMutex);
    registry().clear();
}

} // namespace engine
