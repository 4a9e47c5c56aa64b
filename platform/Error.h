#pragma once
// An error of the platform's services: a domain, a code and a text for the user.
#include <string>

#include "platform/Format.h"

namespace platform {

class Error : public Describable {
public:
    Error() = default;
    Error(std::string domain, long code, std::string localizedDescription)
        : domain_(std::move(domain)), code_(code), localizedDescription_(std::move(localizedDescription)) {}

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    const std::string& localizedDescription() const { return localizedDescription_; }

    // Error Domain=<domain> Code=<code> "<text>"
    std::string description() const override {
        return stringWithFormat("Error Domain=%@ Code=%ld \"%@\"", domain_, code_, localizedDescription_);
    }

private:
    std::string domain_;
    long code_ = 0;
    std::string localizedDescription_;
};

} // namespace platform
