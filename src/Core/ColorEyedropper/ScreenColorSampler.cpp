/*
 * Finds the screen that contains a point, turns the point into a clamped pixel offset from that
 * screen's top left, and reads the pixel's colour on a background worker. The colour or an error
 * goes to the completion. A missing screen or display is reported at once, before color() returns.
 * shared() builds one instance from the system screens, pixel reader, permission check and help
 * page, and the remaining methods hand on to those.
 */
#include "Core/ColorEyedropper/ScreenColorSampler.h"

#include <algorithm>
#include <array>

#include "Platform/AppPaths.h"
#include "Platform/DisplaySession.h"
#include "Platform/MainLoop.h"
#include "Platform/ScreenPixelReader.h"
#include "Platform/ScreenRecordingAccess.h"
#include "Platform/Screens.h"
#include "Platform/Workspace.h"

std::string description(ScreenColorSamplerError error)
{
    // Under Wayland the permission message is replaced by the session message. Every other case is
    // looked up by position in the table.
    if (error == ScreenColorSamplerError::screenRecordingPermissionDenied && Platform::DisplaySession::isWayland()) {
        return "Waylandセッションでは、画面上の色を直接読めません。";
    }
    // In the order of the cases.
    static constexpr std::array<const char*, 4> descriptions = {
        "画面収録の権限が必要です。",
        "カーソル位置の画面を取得できません。",
        "ディスプレイ情報を取得できません。",
        "カーソル位置の色を取得できません。",
    };
    // The enum value indexes the table, so the strings must stay in the order of the cases. at()
    // throws for a value outside them.
    return descriptions.at(static_cast<std::size_t>(error));
}

namespace {

// Limited from above first, then from below.
double limited(double value, double upper)
{
    // max() is applied last, so a negative upper bound, as with a frame 0 pixels wide, still gives
    // 0.
    return std::max(std::min(value, upper), 0.0);
}

}  // namespace

ScreenColorSampler::ScreenColorSampler(Platform::Screens& screens, Platform::ScreenPixelReader& reader,
                                       std::function<bool()> screenCaptureAccess, std::filesystem::path helpPage,
                                       std::function<bool(const std::filesystem::path&)> openFile)
    : screens_(screens),
      reader_(reader),
      screenCaptureAccess_(std::move(screenCaptureAccess)),
      helpPage_(std::move(helpPage)),
      openFile_(std::move(openFile))
{
}

ScreenColorSampler& ScreenColorSampler::shared()
{
    // A function-local static, built on the first call and shared by every later one.
    static ScreenColorSampler sampler(Platform::Screens::system(), Platform::ScreenPixelReader::system(),
                                      Platform::ScreenRecordingAccess::isGranted,
                                      Platform::AppPaths::shared().resourcesDirectory() / "help/screen-recording.html",
                                      Platform::Workspace::openFile);
    return sampler;
}

void ScreenColorSampler::color(Platform::Point point, sigc::slot<void(Result)> completion)
{
    const auto screen = screens_.containing(point);
    if (!screen) {
        completion(std::unexpected(ScreenColorSamplerError::screenUnavailable));
        return;
    }
    // The point measured from the screen's top left corner, kept on the screen.
    const Platform::Rect& frame = screen->frame;
    // y is flipped, because product coordinates grow upward from the frame's bottom edge. On a
    // frame with minY 0 and height 1080, y 1080 gives row 0 and y 0 gives 1080, which is clamped
    // to row 1079.
    const Platform::Point offset{limited(point.x - frame.minX(), frame.width - 1),
                                 limited(frame.height - (point.y - frame.minY()), frame.height - 1)};
    const auto pixel = reader_.locate(frame, offset);
    if (!pixel) {
        completion(std::unexpected(ScreenColorSamplerError::displayUnavailable));
        return;
    }
    // The reader is captured by reference and the pixel by value, so the reader must outlive the
    // read.
    Platform::runInBackground<Result>(
        [&reader = reader_, pixel = *pixel](std::stop_token) -> Result {
            const auto read = reader.read(pixel);
            if (!read) {
                // Only a refused read is reported as a permission problem. Every other read error
                // counts as the display being unavailable.
                return std::unexpected(read.error() == Platform::ScreenPixelReadError::readRefused
                                           ? ScreenColorSamplerError::screenRecordingPermissionDenied
                                           : ScreenColorSamplerError::displayUnavailable);
            }
            return *read;
        },
        {}, std::move(completion));
}

bool ScreenColorSampler::ensureScreenCaptureAccess()
{
    return screenCaptureAccess_();
}

void ScreenColorSampler::openScreenRecordingSettings()
{
    // An empty path means there is no help page, so nothing is opened. Whether the open succeeded
    // is ignored.
    if (!helpPage_.empty()) {
        (void)openFile_(helpPage_);
    }
}
