#pragma once
// Scene objects: a name, an active flag and components.
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Object.h"

namespace engine {

class GameObject : public Object {
public:
    explicit GameObject(std::string name = "");

    // The first active object of that name in the loaded scene; none when there is none.
    static GameObjectPtr Find(const std::string& name);

    bool activeSelf() const { return active_; }
    void SetActive(bool active) { active_ = active; }

    // A new component of the registered class; none for an unknown class or one that is
    // not a component.
    ComponentPtr AddComponent(const std::string& className);
    // Adds a component made by code (tests); it starts like the others.
    void addComponent(const ComponentPtr& component);

    // The first component whose class has that name; none when there is none.
    ComponentPtr GetComponent(const std::string& className) const;
    template <class T>
    std::shared_ptr<T> GetComponent() const {
        for (const auto& c : components_)
            if (auto t = std::dynamic_pointer_cast<T>(c); exists(t)) return t;
        return nullptr;
    }
    const std::vector<ComponentPtr>& components() const { return components_; }

protected:
    void onDestroy() override;

private:
    bool active_ = true;
    std::vector<ComponentPtr> components_;
};

} // namespace engine

template <class T>
std::shared_ptr<T> engine::Component::GetComponent() const {
    auto object = gameObject();
    return object ? object->template GetComponent<T>() : nullptr;
}
