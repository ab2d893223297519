#pragma once

#include <optional>
#include <string>

#include <sigc++/sigc++.h>

#include "Core/ColorEyedropper/ColorEyedropperFormat.h"

// What the colour picker's overlay shows; only the picker's controller writes
// it, and one model serves every run of the picker.
class ColorEyedropperOverlayModel : public sigc::trackable {
public:
    // The last sample; nothing after a failed sample.
    const std::optional<Platform::Color>& sampledColor() const { return sampledColor_; }
    // The last sample's code in the run's format; empty after a failed sample.
    const std::string& code() const { return code_; }
    // True for a short while after a copy.
    bool showsCopiedFeedback() const { return showsCopiedFeedback_; }

    void setSample(std::optional<Platform::Color> color, std::string code);
    void setShowsCopiedFeedback(bool shows);

    // Emitted on every real change of any of the three values.
    sigc::signal<void()>& signalChanged() { return signalChanged_; }

    // The view reports the frame that first shows the copied badge: its
    // time on the screen is counted from there, not from the copy, whose
    // frame may come late on a busy main loop.
    void copiedFeedbackPresented() { signalCopiedFeedbackPresented_.emit(); }
    sigc::signal<void()>& signalCopiedFeedbackPresented() { return signalCopiedFeedbackPresented_; }

private:
    std::optional<Platform::Color> sampledColor_;
    std::string code_;
    bool showsCopiedFeedback_ = false;
    sigc::signal<void()> signalChanged_;
    sigc::signal<void()> signalCopiedFeedbackPresented_;
};
