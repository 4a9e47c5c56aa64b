#pragma once
// Script components: the start, per-frame and GUI steps the engine calls, and the named
// receivers that script messages reach (a table from method name to member function).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/Object.h"

namespace engine {

class GameObject;
class Component;
using ComponentPtr = std::shared_ptr<Component>;
using GameObjectPtr = std::shared_ptr<GameObject>;

class Component : public Object {
public:
    // The object the component sits on; none once that is gone.
    GameObjectPtr gameObject() const { return gameObject_.lock(); }

    // Once, before the component's first frame step.
    virtual void Start() {}
    // Every frame.
    virtual void Update() {}
    // Every GUI pass (one per input event, then a repaint pass).
    virtual void OnGUI() {}

    bool hasReceiver(const std::string& method) const { return receivers_.count(method) != 0; }
    // Calls the receiver of that name with the message's text. Answers whether there was one.
    bool receive(const std::string& method, const std::string& text);

    // A component of the same object.
    ComponentPtr GetComponent(const std::string& className) const;
    template <class T>
    std::shared_ptr<T> GetComponent() const;

    bool hasStarted() const { return started_; }

protected:
    template <class T>
    void addReceiver(const std::string& method, void (T::*receiver)(const std::string&)) {
        T* self = static_cast<T*>(this);
        receivers_[method] = [self, receiver](const std::string& text) { (self->*receiver)(text); };
    }
    template <class T>
    void addReceiver(const std::string& method, void (T::*receiver)()) {
        T* self = static_cast<T*>(this);
        receivers_[method] = [self, receiver](const std::string&) { (self->*receiver)(); };
    }
    // A further step to run once at start, after Start, in the order added.
    template <class T>
    void addStartStep(void (T::*step)()) {
        T* self = static_cast<T*>(this);
        startSteps_.push_back([self, step] { (self->*step)(); });
    }

private:
    friend class GameObject;
    friend class Player;
    std::weak_ptr<GameObject> gameObject_;
    std::map<std::string, std::function<void(const std::string&)>> receivers_;
    std::vector<std::function<void()>> startSteps_;
    bool started_ = false;
};

} // namespace engine

// GetComponent<T> is defined there, once GameObject is complete.
#include "engine/GameObject.h"
