/*
 * Links scene objects and their components: the object owns them in a list, and each component
 * holds only a weak link back. Destroying an object marks its components too; they stay in the
 * list, and lookups skip them.
 */
#include "engine/GameObject.h"

#include "engine/Player.h"

namespace engine {

bool Component::receive(const std::string& method, const std::string& text) {
    auto it = receivers_.find(method);
    if (it == receivers_.end()) return false;
    // A copy: the receiver may replace the table's entry while it runs.
    auto receiver = it->second;
    receiver(text);
    return true;
}

ComponentPtr Component::GetComponent(const std::string& className) const {
    auto object = gameObject();
    return object ? object->GetComponent(className) : nullptr;
}

GameObject::GameObject(std::string name) {
    setName(std::move(name));
    ClassRegistry::name(*this, "GameObject");
}

GameObjectPtr GameObject::Find(const std::string& name) {
    for (const auto& object : Player::shared().sceneObjects())
        if (exists(object) && object->activeSelf() && object->name() == name) return object;
    return nullptr;
}

ComponentPtr GameObject::AddComponent(const std::string& className) {
    auto component = std::dynamic_pointer_cast<Component>(ClassRegistry::create(className));
    if (!component) return nullptr;
    addComponent(component);
    return component;
}

void GameObject::addComponent(const ComponentPtr& component) {
    if (!component) return;
    // shared_from_this throws std::bad_weak_ptr unless a shared_ptr already owns the object, so no
    // component can be added in a constructor.
    component->gameObject_ = std::static_pointer_cast<GameObject>(shared_from_this());
    components_.push_back(component);
}

// The exact class name counts; a base class name does not match, unlike in the GetComponent
// template.
ComponentPtr GameObject::GetComponent(const std::string& className) const {
    for (const auto& c : components_)
        if (exists(c) && c->className() == className) return c;
    return nullptr;
}

void GameObject::onDestroy() {
    for (const auto& c : components_) Object::Destroy(c);
}

} // namespace engine
