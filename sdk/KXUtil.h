#pragma once
// The SDK's utility operations: device facts, the local cache (the application's user
// defaults), keychain values, localised texts, converters, time facts and reachability.
// KXUtil keeps no state of its own: everything it remembers lives in the platform's storage.
#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ViewController.h"

namespace platform {
class AlertViewDelegate;
class MailComposeDelegate;
} // namespace platform

class KXUtil {
public:
    using Text = std::optional<std::string>;

    // The largest log file the log mail attaches: the log's 10000 lines of over a kilobyte each.
    static constexpr std::size_t kMaxLogMailBytes = 16 * 1024 * 1024;

    KXUtil() = delete;

    // Device facts (they write no log line).
    static std::string getOSVersion();
    static std::string getDeviceName();
    // The persistent device identifier, kept in the keychain item "uuid": made once (36
    // upper-case characters) and answered from then on, across launches and cache clearing.
    static std::string getDeviceUUID();
    static Text getCurrentCountryCode();
    static std::string getCurrentLocale();
    // The Wi-Fi address (interface "en0"), else the cellular one ("pdp_ip0"), else "0.0.0.0".
    static std::string getLocalIpAddress();

    // Cache. A stored number reads as its decimal text.
    static Text getCacheData(const Text& key);
    // Stores the value (no value removes the key), flushes, answers whether the flush worked.
    static bool setCacheData(const Text& key, const Text& value);
    // Stores the number -1 under the key.
    static void clearCacheData(const Text& key);
    // Empties the application's whole defaults domain, then sets the platform type to -1 and
    // caches it as "platformtype". The keychain stays.
    static void clearAllCacheData();

    // Keychain. A stored "clear" counts as no value.
    static std::string getKeychainCache(const Text& identifier);
    // Stores the value only when the item holds none; answers the value held before, or "".
    static std::string updateKeychainCache(const Text& identifier, const Text& value);
    static void clearKeychainCache(const Text& identifier);
    // YES on the first call on this device (the bundle identifier's item gets "installed").
    static bool updateFirstInstalled(const std::any& ignored = {});

    // The application's own translation, else the resource bundle's table of the preferred
    // language (res.bundle/<language[-Script]>.lproj), else the key; nullopt when that bundle
    // or folder is missing; "" without a key.
    static Text getLocalString(const Text& key);

    // UTF-8 bytes of a text; nullopt when the text is empty or absent.
    static std::optional<std::string> toDataFromString(const Text& text);
    // Pretty-printed JSON of a dictionary; "" for anything else or when it cannot be written.
    static std::string toJSONFromDictionary(const nlohmann::json& dictionary);

    static bool isPlatformPad();
    // Milliseconds since 1970-01-01 UTC, with the fraction.
    static double getCurrentTimestamp();
    // Today as "yyyy-MM-dd" in the device's time zone.
    static std::string getCurrentDate();
    // Today in the medium date style of the device's locale.
    static std::string getLocalDate();

    // Network status of a host: 0 not reachable, 1 through Wi-Fi, 2 through the cellular network.
    static std::int64_t checkConnectionWithUrl(const std::string& host);
    // The status of the probe host setting (KXReachabilityHost).
    static std::int64_t checkNetworkStatus();

    // Asks the external-address service (setting KXExternalIPService) for the public address;
    // the answer is read and kept nowhere.
    static void getExternalIpAddress();

    // Alerts. The simple ones stand by themselves over the application; the dialogs are
    // presented by the given controller (none: nothing is shown). A dialog's handler hears
    // the pressed button's title after the dialog was asked to dismiss; an empty title adds
    // no button.
    using Handler = std::function<void(const std::string& title)>;
    static void showAlert(const Text& message);
    static void showAlert(const Text& title, const Text& message);
    // The OK title is button 0 (the cancel button), the cancel title button 1.
    static void showAlert(const Text& message, const Text& stringOK, const Text& stringCancel, std::int32_t tag,
                          const std::shared_ptr<platform::AlertViewDelegate>& delegate);
    // No button: it dismisses itself 3.0 seconds after it was presented.
    static void showAlertController(const Text& title, const platform::ViewControllerPtr& viewController);
    static void showAlertController(const Text& title, const Text& stringOK, const platform::ViewControllerPtr& viewController,
                                    Handler handler);
    static void showAlertController(const Text& title, const Text& stringOK, const Text& stringCancel,
                                    const platform::ViewControllerPtr& viewController, Handler handler);
    // Style 0 is an action sheet, 1 (or any other value) an alert.
    static void showAlertController(const Text& title, const Text& stringOK, const Text& stringCancel, std::int64_t style,
                                    const platform::ViewControllerPtr& viewController, Handler handler);
    static void showAlertController(const Text& title, const Text& stringOK, const Text& stringCancel1,
                                    const Text& stringCancel2, const platform::ViewControllerPtr& viewController,
                                    Handler handler);

    // Files in the documents directory.
    // Writes the text as UTF-8 to the named file, atomically; answers whether it worked.
    static bool saveStreamToFile(const Text& fileName, const Text& stream);
    // Writes the view's picture to GLAttachImage.png; answers its path, or "" without a view.
    static std::string saveScreenshot(const platform::ViewPtr& view);

    // The log mail: the named file of the documents directory attached, to the recipient of
    // the KXLogMailRecipient setting, presented from the game's root controller. A device that
    // cannot send mail gets a notice instead. A name that is not one file of the folder, or a
    // file that is not a regular file of at most kMaxLogMailBytes, makes no mail: a log line
    // says why.
    static void sendToEMailForLogFile(const Text& fileName, const std::shared_ptr<platform::MailComposeDelegate>& delegate);
    // Saves the text to the file, then mails it; nothing at all when the save fails.
    static void sendLogFileToEmail(const Text& fileName, const Text& stream,
                                   const std::shared_ptr<platform::MailComposeDelegate>& delegate);
};
