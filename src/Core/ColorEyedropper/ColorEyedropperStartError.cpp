#include "Core/ColorEyedropper/ColorEyedropperStartError.h"

#include <array>

#include "Platform/DisplaySession.h"

std::string description(ColorEyedropperStartError error)
{
    // Under Wayland no permission opens the screen to X11 clients: the
    // session is the reason, and no setting changes it.
    if (error == ColorEyedropperStartError::screenRecordingPermissionDenied && Platform::DisplaySession::isWayland()) {
        return "Waylandセッションでは、画面上の色を直接読めません。";
    }
    // In the order of the cases.
    static constexpr std::array<const char*, 3> descriptions = {
        "入力監視の権限が必要です。",
        "画面上の色を読むには画面収録の権限が必要です。",
        "キーボード入力の監視を開始できませんでした。権限設定を確認してください。",
    };
    return descriptions.at(static_cast<std::size_t>(error));
}
