#pragma once
// A view controller of the phone-OS stand-in. Held by shared_ptr; compared by identity.
#include <memory>

namespace platform {

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    virtual ~ViewController() = default;
};

using ViewControllerPtr = std::shared_ptr<ViewController>;

} // namespace platform
