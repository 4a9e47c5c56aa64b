/*
 * Shows one of two picture pairs, portrait or landscape, and ends itself by timer. Loading
 * subscribes to rotation, makes the first choice and starts the timer; later rotations pass
 * through the same chooser. The timer's strong reference keeps the controller alive until the end
 * message has been sent.
 */
#include "sdk/screens/LogoViewController.h"

#include "platform/Orientation.h"
#include "platform/RunLoop.h"
#include "sdk/KXSDK.h"

namespace {

constexpr double kLogoSeconds = 3.5;

void setHidden(const std::shared_ptr<platform::ImageView>& view, bool hidden) {
    // The getters lock weak pointers, so a view that was never bound or is already gone arrives as
    // null and is skipped.
    if (view) view->setHidden(hidden);
}

} // namespace

LogoViewController::LogoViewController() {
    bindOutlet("imageLogoV", imageLogoV_);
    bindOutlet("imageLogoH", imageLogoH_);
    bindOutlet("imageCopyRightV", imageCopyRightV_);
    bindOutlet("imageCopyRightH", imageCopyRightH_);
}

void LogoViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto& device = platform::DeviceOrientation::current();
    device.beginGeneratingDeviceOrientationNotifications();
    // The observer stays for the run; it must not keep a closed screen alive.
    std::weak_ptr<LogoViewController> weakSelf = std::static_pointer_cast<LogoViewController>(shared_from_this());
    platform::NotificationCenter::defaultCenter().addObserver(
        platform::UIDeviceOrientationDidChangeNotification, [weakSelf](const platform::Notification& n) {
            if (auto self = weakSelf.lock()) self->deviceOrientationDidChange(n);
        });
    // Called directly and not through deviceOrientationDidChange, so a first choice is made even
    // with fixedRotation set or the device lying flat.
    setLogoImageFromOrientation(device.orientation());
    // The timer holds its target until it fires.
    auto self = std::static_pointer_cast<LogoViewController>(shared_from_this());
    platform::RunLoop::main().scheduleTimer(kLogoSeconds, [self] { self->finishedShowLogo(); });
}

void LogoViewController::deviceOrientationDidChange(const platform::Notification&) {
    if (fixedRotation_) return;
    auto o = platform::DeviceOrientation::current().orientation();
    // A flat device is neither portrait nor landscape. Passed on, it would count as portrait and
    // swap the pictures of a device just laid down from landscape.
    if (o == platform::DeviceOrientation::FaceUp || o == platform::DeviceOrientation::FaceDown) return;
    setLogoImageFromOrientation(o);
}

void LogoViewController::setLogoImageFromOrientation(std::int64_t orientation) {
    std::int64_t wished = KXSDK::sharedManager()->screenOrientation();
    std::int64_t v = wished != 0 ? wished : orientation;
    bool landscape = v == platform::DeviceOrientation::LandscapeLeft || v == platform::DeviceOrientation::LandscapeRight;
    setHidden(imageLogoH(), !landscape);
    setHidden(imageCopyRightH(), !landscape);
    setHidden(imageLogoV(), landscape);
    setHidden(imageCopyRightV(), landscape);
}

void LogoViewController::finishedShowLogo() {
    // The host gets its message before the dismissal is asked for.
    KXSDK::sendToDelegate(KXSDKDelegate::Message::didFinishedShowLogo);
    dismissViewControllerAnimated(false);
}
