#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "Shared/Views/MenuRowButton.h"

namespace Platform {
class Preferences;
}

// One choice of the window-size card: a checkmark (seen only while
// selected), the ratio as a percentage, and a tint while the pointer is over
// it (accent at 18 %) or, otherwise, while selected (accent at 10 %).
class WindowSizeOptionRow : public MenuRowButton {
public:
    WindowSizeOptionRow(std::string title, bool isSelected, std::function<void()> action);

    const std::string& title() const { return title_; }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    Gtk::Image& checkmark() { return *checkmark_; }

private:
    std::string title_;
    bool isSelected_ = false;
    Gtk::Image* checkmark_ = nullptr;
    Gtk::Label label_;
};

// The window-size card: the width choices under "横幅" and the height choices
// under "高さ", each with the current ratio checked. Choosing a row hands its
// ratio to the host; the header's card stores it itself and then closes.
class WindowSizePopover : public Gtk::Box {
public:
    using RatioHandler = std::function<void(double ratio)>;

    static constexpr int width = 180;
    static constexpr const char* widthSectionTitle = "横幅";
    static constexpr const char* heightSectionTitle = "高さ";

    WindowSizePopover(double widthRatio, double heightRatio, RatioHandler onSelectWidthRatio,
                      RatioHandler onSelectHeightRatio);
    // The header's card: checks the stored ratios and follows their changes
    // while it is open; a chosen ratio is stored (storing the value it
    // already has changes nothing, so the window is not docked again), then
    // `close` runs.
    WindowSizePopover(Platform::Preferences& preferences, std::function<void()> close);

    // True when the two ratios differ by less than 0.0001.
    static bool isSelected(double ratio, double selectedRatio);
    // The ratio as a whole percentage, halves away from zero: 0.45 → "45%".
    static std::string ratioLabel(double ratio);

    // The stored ratios changed while the card is open.
    void setSelectedRatios(double widthRatio, double heightRatio);

    const std::vector<WindowSizeOptionRow*>& widthRows() const { return widthRows_; }
    const std::vector<WindowSizeOptionRow*>& heightRows() const { return heightRows_; }

private:
    void handlePreferenceChange(const std::string& key);

    template <std::size_t N>
    std::vector<WindowSizeOptionRow*> addSection(const char* title, const std::array<double, N>& options,
                                                 double selectedRatio, RatioHandler onSelect);

    std::vector<WindowSizeOptionRow*> widthRows_;
    std::vector<WindowSizeOptionRow*> heightRows_;
    // The stored ratios the header's card follows; none for a card given
    // its ratios.
    Platform::Preferences* preferences_ = nullptr;
};
