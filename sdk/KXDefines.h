#pragma once
// Values every part of the SDK shares: service modes, platform types, identity provider codes,
// result codes, and the names and defaults of the deployment's settings.
#include <cstdint>

// Service mode: chooses the platform server; the real mode also silences the SDK log.
enum EServiceMode : std::int32_t {
    EServiceModeAlpha = -1,
    EServiceModeBeta = 0,
    EServiceModeReal = 1,
};

// Platform type of the signed-in account (cache key "platformtype" holds its decimal text).
enum EPlatformType : std::int32_t {
    EPlatformTypeNone = -1,
    EPlatformTypeFacebook = 0,
    EPlatformTypeGooglePlus = 1,
    EPlatformTypeGuest = 1000,
    EPlatformTypeGameCenter = 1002,
};

// Identity provider codes (texts): KXUser's provider, the server's "pIDP" and "cIdp".
inline constexpr char EIdpGuest[] = "1";
inline constexpr char EIdpFacebook[] = "3";
inline constexpr char EIdpGooglePlus[] = "5";

// Argument of didFailedLogin.
enum ELoginError : std::int32_t {
    ELoginErrorNotConnected = -1000,
    ELoginErrorNoResult = -1002,
    ELoginErrorServer = -2,
};

// Argument of didFinishedBilling.
enum EBILLING_RESULT : std::int32_t {
    EBILLING_SUCCESSED = 0,
    EBILLING_SUCCESSED_RESTORE = 1,
    EBILLING_FAILED = -1,
    EBILLING_CANCELED = -2,
};

// Settings (Info.plist key, overridden by an environment variable of the same name).
inline constexpr char kKXDevServerBaseURLKey[] = "KXDevServerBaseURL";
inline constexpr char kKXServiceServerBaseURLKey[] = "KXServiceServerBaseURL";
inline constexpr char kKXDefaultBaseURL[] = "http://127.0.0.1:10021";
// The host whose reachability stands for "the network". The development server's host by
// default, so that the sample works against the local server without internet access.
inline constexpr char kKXReachabilityHostKey[] = "KXReachabilityHost";
inline constexpr char kKXDefaultReachabilityHost[] = "127.0.0.1";
// Where the log mail goes.
inline constexpr char kKXLogMailRecipientKey[] = "KXLogMailRecipient";
inline constexpr char kKXDefaultLogMailRecipient[] = "kxsdk-log@kxsample.example";
