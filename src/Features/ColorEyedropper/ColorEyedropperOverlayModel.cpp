/*
 * Setters store new overlay values and emit the changed signal only when a value really differs,
 * so repeated equal samples cause no redraw.
 */
#include "Features/ColorEyedropper/ColorEyedropperOverlayModel.h"

void ColorEyedropperOverlayModel::setSample(std::optional<Platform::Color> color, std::string code)
{
    if (color == sampledColor_ && code == code_) {
        return;
    }
    sampledColor_ = color;
    code_ = std::move(code);
    signalChanged_.emit();
}

void ColorEyedropperOverlayModel::setShowsCopiedFeedback(bool shows)
{
    if (shows == showsCopiedFeedback_) {
        return;
    }
    showsCopiedFeedback_ = shows;
    signalChanged_.emit();
}
