#include "platform/Storyboard.h"

#include <map>
#include <mutex>

#include "platform/Console.h"

namespace platform {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, Storyboard::Factory> classes;
    std::map<std::string, std::map<std::string, std::shared_ptr<const Scene>>> storyboards;
};

Registry& registry() {
    static Registry r;
    return r;
}

ViewPtr makeView(const ViewElement& e) {
    ViewPtr v;
    switch (e.kind) {
    case ViewElement::Kind::View:
        v = std::make_shared<View>(e.frame);
        break;
    case ViewElement::Kind::Label: {
        auto l = std::make_shared<Label>(e.frame);
        l->setText(e.text);
        v = l;
        break;
    }
    case ViewElement::Kind::Button: {
        auto b = std::make_shared<Button>(e.frame);
        b->setTitle(e.text);
        v = b;
        break;
    }
    case ViewElement::Kind::ImageView: {
        auto i = std::make_shared<ImageView>(e.frame);
        i->setImageName(e.text);
        v = i;
        break;
    }
    case ViewElement::Kind::TextView: {
        auto t = std::make_shared<TextView>(e.frame);
        t->setText(e.text);
        v = t;
        break;
    }
    case ViewElement::Kind::ActivityIndicator:
        v = std::make_shared<ActivityIndicatorView>(e.frame);
        break;
    }
    v->setHidden(e.hidden);
    v->setIdentifier(e.identifier.empty() ? e.outlet : e.identifier);
    return v;
}

void build(const ViewElement& e, const ViewPtr& parent, ViewController& owner) {
    auto v = makeView(e);
    parent->addSubview(v);
    if (!e.action.empty()) {
        if (auto b = std::dynamic_pointer_cast<Button>(v)) {
            std::weak_ptr<ViewController> target = owner.weak_from_this();
            std::string selector = e.action;
            b->addAction([target, selector](const ButtonPtr& sender) {
                if (auto vc = target.lock()) vc->performAction(selector, sender);
            });
        }
    }
    for (const auto& sub : e.subviews) build(sub, v, owner);
    if (!e.outlet.empty()) owner.setOutlet(e.outlet, v);
}

} // namespace

void Storyboard::registerClass(const std::string& className, Factory factory) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.classes[className] = std::move(factory);
}

bool Storyboard::isClassRegistered(const std::string& className) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.classes.count(className) > 0;
}

void Storyboard::registerScene(const std::string& storyboardName, Scene scene) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto id = scene.identifier;
    r.storyboards[storyboardName][id] = std::make_shared<const Scene>(std::move(scene));
}

StoryboardPtr Storyboard::storyboardWithName(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.storyboards.count(name)) return nullptr;
    auto s = std::make_shared<Storyboard>();
    s->name_ = name;
    return s;
}

ViewControllerPtr Storyboard::instantiateViewControllerWithIdentifier(const std::string& identifier) const {
    std::shared_ptr<const Scene> scene;
    Factory factory;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto sb = r.storyboards.find(name_);
        if (sb != r.storyboards.end()) {
            auto it = sb->second.find(identifier);
            if (it != sb->second.end()) scene = it->second;
        }
        if (scene) {
            auto c = r.classes.find(scene->className);
            if (c != r.classes.end()) factory = c->second;
        }
    }
    if (!scene) {
        Console::write(stringWithFormat("Storyboard '%@' has no scene '%@'", name_, identifier));
        return nullptr;
    }
    auto vc = factory ? factory() : nullptr;
    if (!vc) {
        Console::write(stringWithFormat("Unknown class '%@' in storyboard '%@'", scene->className, name_));
        return nullptr;
    }
    vc->storyboardIdentifier_ = identifier;
    vc->sceneLoader_ = [scene](ViewController& owner) {
        auto root = std::make_shared<View>(Screen::mainScreen().bounds());
        // The root must be the controller's view before outlets see their views' tree.
        owner.setView(root);
        for (const auto& e : scene->views) build(e, root, owner);
        return root;
    };
    return vc;
}

void Storyboard::resetRegistry() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.classes.clear();
    r.storyboards.clear();
}

} // namespace platform
