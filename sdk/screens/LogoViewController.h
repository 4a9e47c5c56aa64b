#pragma once
// The logo screen (scene "LogoView"): the logo and notice pictures of the screen's orientation
// for 3.5 seconds, then didFinishedShowLogo to the host and the screen closes itself. A
// non-zero screenOrientation of KXSDK wins over the device; with fixedRotation the pictures
// are chosen once, at load.
#include <cstdint>
#include <memory>

#include "platform/NotificationCenter.h"
#include "platform/View.h"
#include "platform/ViewController.h"

class LogoViewController : public platform::ViewController {
public:
    LogoViewController();

    void viewDidLoad() override;

    void deviceOrientationDidChange(const platform::Notification& notification);
    // Shows the landscape pair for 3 and 4, the portrait pair for any other orientation.
    void setLogoImageFromOrientation(std::int64_t orientation);
    void finishedShowLogo();

    bool fixedRotation() const { return fixedRotation_; }
    void setFixedRotation(bool fixed) { fixedRotation_ = fixed; }

    std::shared_ptr<platform::ImageView> imageLogoV() const { return imageLogoV_.lock(); }
    std::shared_ptr<platform::ImageView> imageLogoH() const { return imageLogoH_.lock(); }
    std::shared_ptr<platform::ImageView> imageCopyRightV() const { return imageCopyRightV_.lock(); }
    std::shared_ptr<platform::ImageView> imageCopyRightH() const { return imageCopyRightH_.lock(); }

private:
    bool fixedRotation_ = false;
    std::weak_ptr<platform::ImageView> imageLogoV_;
    std::weak_ptr<platform::ImageView> imageLogoH_;
    std::weak_ptr<platform::ImageView> imageCopyRightV_;
    std::weak_ptr<platform::ImageView> imageCopyRightH_;
};
