/*
 * Builds the window-size card as a vertical box with one titled section per dimension, each a list
 * of option rows whose checkmark shows only on the selected ratio. The generic constructor takes
 * starting ratios and selection handlers. The preferences constructor reads the stored ratios,
 * stores a chosen ratio and then runs `close`. It also subscribes to both settings, so any change
 * re-checks the rows through showStoredRatios and setSelectedRatios. Both connections are cut in
 * the destructor.
 */
#include "Features/Dock/WindowSizePopover.h"

#include <cmath>

#include "Core/Dock/WindowSizePreference.h"
#include "Core/Settings/SettingsSchema.h"
#include "Platform/Preferences.h"
#include "Platform/SymbolIcon.h"

// MARK: - Row

WindowSizeOptionRow::WindowSizeOptionRow(std::string title, bool isSelected, std::function<void()> action)
    : MenuRowButton(8, std::move(action)), title_(std::move(title)), label_(title_)
{
    get_style_context()->add_class("window-size-option-row");
    set_size_request(-1, 26);

    // The checkmark is always packed; setSelected changes only its opacity, so it keeps its space
    // and the label does not shift between states.
    checkmark_ = Platform::SymbolIcon::named("checkmark", 12);
    checkmark_->set_size_request(14, -1);
    content().pack_start(*checkmark_, Gtk::PACK_SHRINK);
    label_.set_xalign(0);
    content().pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
    show_all();

    // The initial state goes through the same path as later updates, so the style class and the
    // checkmark agree from the start.
    setSelected(isSelected);
}

void WindowSizeOptionRow::setSelected(bool selected)
{
    isSelected_ = selected;
    checkmark_->set_opacity(selected ? 1 : 0);
    // The "selected" style class is kept in step with the checkmark opacity.
    if (selected) {
        get_style_context()->add_class("selected");
    } else {
        get_style_context()->remove_class("selected");
    }
}

// MARK: - Card

WindowSizePopover::WindowSizePopover(double widthRatio, double heightRatio, RatioHandler onSelectWidthRatio,
                                     RatioHandler onSelectHeightRatio)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12)
{
    get_style_context()->add_class("window-size-popover");
    set_size_request(width, -1);
    set_halign(Gtk::ALIGN_START);

    // The width section is packed first, so it sits above the height section.
    widthRows_ = addSection(widthSectionTitle, WindowSizePreference::widthRatioOptions, widthRatio,
                            std::move(onSelectWidthRatio));
    heightRows_ = addSection(heightSectionTitle, WindowSizePreference::heightRatioOptions, heightRatio,
                             std::move(onSelectHeightRatio));
    show_all();
}

WindowSizePopover::WindowSizePopover(Platform::Preferences& preferences, std::function<void()> close)
    : WindowSizePopover(
          // As stored, unsnapped: a ratio off the lists selects no row.
          Settings::windowWidthRatio.asStored(preferences), Settings::windowHeightRatio.asStored(preferences),
          [&preferences, close](double ratio) {
              Settings::windowWidthRatio.set(ratio, preferences);
              if (close) {
                  close();
              }
          },
          [&preferences, close](double ratio) {
              Settings::windowHeightRatio.set(ratio, preferences);
              if (close) {
                  close();
              }
          })
{
    // preferences_ is set only by this constructor. showStoredRatios dereferences it and is called
    // only from these two connections, so a card given plain ratios never reads it.
    preferences_ = &preferences;
    // The new value passed in is ignored. Both ratios are read again, so a change to either one
    // refreshes both sections.
    widthConnection_ = Settings::windowWidthRatio.onChange(preferences, [this](double) { showStoredRatios(); });
    heightConnection_ = Settings::windowHeightRatio.onChange(preferences, [this](double) { showStoredRatios(); });
}

WindowSizePopover::~WindowSizePopover()
{
    widthConnection_.disconnect();
    heightConnection_.disconnect();
}

void WindowSizePopover::showStoredRatios()
{
    setSelectedRatios(Settings::windowWidthRatio.asStored(*preferences_),
                      Settings::windowHeightRatio.asStored(*preferences_));
}

// Rows are pushed in option order, so rows[i] matches options[i]; setSelectedRatios depends on
// this.
template <std::size_t N>
std::vector<WindowSizeOptionRow*> WindowSizePopover::addSection(const char* title, const std::array<double, N>& options,
                                                                double selectedRatio, RatioHandler onSelect)
{
    auto* section = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    auto* titleLabel = Gtk::make_managed<Gtk::Label>(title);
    titleLabel->get_style_context()->add_class("section-title");
    titleLabel->set_xalign(0);
    section->pack_start(*titleLabel, Gtk::PACK_SHRINK);

    std::vector<WindowSizeOptionRow*> rows;
    for (double option : options) {
        // Each row captures its own option by value and a copy of onSelect; with an empty handler,
        // a click does nothing.
        auto* row = Gtk::make_managed<WindowSizeOptionRow>(ratioLabel(option), isSelected(option, selectedRatio),
                                                           [onSelect, option] {
                                                               if (onSelect) {
                                                                   onSelect(option);
                                                               }
                                                           });
        section->pack_start(*row, Gtk::PACK_SHRINK);
        rows.push_back(row);
    }
    pack_start(*section, Gtk::PACK_SHRINK);
    section->show_all();
    return rows;
}

bool WindowSizePopover::isSelected(double ratio, double selectedRatio)
{
    // For example, 0.45 against a stored 0.45004 is selected. A stored ratio farther than the
    // tolerance from every option selects no row.
    return std::abs(ratio - selectedRatio) < WindowSizePreference::matchingTolerance;
}

std::string WindowSizePopover::ratioLabel(double ratio)
{
    // Worked examples: 0.45 gives 45 and "45%"; 0.333 gives 33.3, rounded to 33, and "33%".
    return std::to_string(std::lround(ratio * 100)) + "%";
}

void WindowSizePopover::setSelectedRatios(double widthRatio, double heightRatio)
{
    // The rows were built from these same option arrays, so each index stays within its array.
    for (std::size_t index = 0; index < widthRows_.size(); ++index) {
        widthRows_[index]->setSelected(isSelected(WindowSizePreference::widthRatioOptions[index], widthRatio));
    }
    for (std::size_t index = 0; index < heightRows_.size(); ++index) {
        heightRows_[index]->setSelected(isSelected(WindowSizePreference::heightRatioOptions[index], heightRatio));
    }
}
