#pragma once
// The base of the identity providers (KXFacebook, KXGooglePlus): the token helpers they share.
// A provider works on the SDK's one user record; it owns no state of the sign-in.
//
// Main thread only.
#include <cstdint>
#include <optional>
#include <string>

class KXSocialObject {
public:
    using Text = std::optional<std::string>;

    // The object after clear(): type -1, empty name, the user's token cleared.
    KXSocialObject();
    virtual ~KXSocialObject() = default;
    KXSocialObject(const KXSocialObject&) = delete;
    KXSocialObject& operator=(const KXSocialObject&) = delete;

    std::int32_t platformType() const { return platformType_; }
    void setPlatformType(std::int32_t v) { platformType_ = v; }
    const Text& platformName() const { return platformName_; }
    void setPlatformName(Text v) { platformName_ = std::move(v); }

    // Type -1, empty name, then clearToken().
    void clear();
    // The text becomes the user's access token; nothing without a user record.
    void updateToken(const Text& token);
    // Empties the user's access token and caches the platform type "-1"; nothing at all without
    // a user record.
    void clearToken();

protected:
    // The providers start as allocated: creating one must not touch the user's token or the cache.
    struct AsAllocated {};
    explicit KXSocialObject(AsAllocated) {}

private:
    std::int32_t platformType_ = 0;
    Text platformName_;
};
