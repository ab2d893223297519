/*
 * Builds the typing-sound card: a shortcut panel that turns the sounds on and off, a grid of pack
 * buttons, a volume slider and a try-out entry, all kept in step with the stored preferences and
 * the TypingSoundService. The constructor lays out the widgets, then pushes the stored pack and
 * volume to the service before any change handler is connected. A pack chosen while the switch is
 * on is stored at once but reaches the service only after packSwitchDelay. loadingSoundType_ marks
 * that wait, disables every pack button and refuses new choices until the service's
 * pending-applied signal clears it.
 */
#include "Features/TypingSound/TypingSoundSettingsPopover.h"

#include <cmath>

namespace {

// Handed to the panel as its refusedMessage.
constexpr const char* refusedMessage = "入力監視を許可すると、他アプリ操作中でもタイピング音を鳴らせます。";

}  // namespace

// MARK: - Pack button

TypingSoundSettingsPopover::PackButton::PackButton(TypingSoundType type) : type_(type)
{
    // The selected state lives only in this style class: show() adds or removes "selected" and
    // isSelected() reads it back.
    get_style_context()->add_class("typing-sound-pack");
    set_relief(Gtk::RELIEF_NONE);
    set_hexpand(true);
    set_size_request(72, 32);
    spinner_.set_size_request(12, 12);
    // Kept out of show_all() at the end of the card's constructor, so the spinner appears only
    // when show() asks for it.
    spinner_.set_no_show_all(true);
    label_.set_text(std::string(TypingSoundTypes::displayLabel(type)));
    // A long label is cut with an ellipsis instead of widening the homogeneous grid column.
    label_.set_ellipsize(Pango::ELLIPSIZE_END);
    content_.set_halign(Gtk::ALIGN_CENTER);
    content_.set_valign(Gtk::ALIGN_CENTER);
    content_.pack_start(spinner_, Gtk::PACK_SHRINK);
    content_.pack_start(label_, Gtk::PACK_SHRINK);
    add(content_);
}

// updatePackButtons calls this for every button with both flags recomputed, so each state must be
// set both ways, not only turned on.
void TypingSoundSettingsPopover::PackButton::show(bool isSelected, bool isLoading)
{
    auto style = get_style_context();
    if (isSelected) {
        style->add_class("selected");
    } else {
        style->remove_class("selected");
    }
    // isLoading() reads this visibility back. The spinner is stopped whenever it is hidden.
    spinner_.set_visible(isLoading);
    if (isLoading) {
        spinner_.start();
    } else {
        spinner_.stop();
    }
}

// Reflects the last show() call, not the stored preference itself.
bool TypingSoundSettingsPopover::PackButton::isSelected() const
{
    return get_style_context()->has_class("selected");
}

// MARK: - Card

TypingSoundSettingsPopover::TypingSoundSettingsPopover(Environment environment)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      environment_(environment),
      panel_({
                 .title = "タイピング音",
                 .description = "キーボードのタイピング音を鳴らします。\n環境やキーによってはならない場合もあります。",
                 .shortcutTitle = "サウンド",
                 .width = width,
                 .stored = Settings::typingSoundEnabled,
                 .enable = [&shortcuts = environment_.shortcuts] { return shortcuts.enableTypingSound(); },
                 .disable = [&shortcuts = environment_.shortcuts] { shortcuts.disableTypingSound(); },
                 .refusedMessage = refusedMessage,
                 .fallbackPermissionMessage = "タイピング音を使うには入力監視の許可が必要です。",
                 .onEnabled = [this] { handleSwitchedOn(); },
                 .waylandNote = "Waylandセッションでは、X11アプリ（XWayland）でのキー入力とクリックにだけ音が鳴ります。"
                                "Waylandは他のアプリのキー入力をアプリに渡しません。",
             },
             environment_.preferences, environment_.permission, environment_.clock)
{
    // environment_ is declared before panel_, so it is already set when the panel's lambdas
    // capture environment_.shortcuts.
    get_style_context()->add_class("typing-sound-settings-popover");
    set_size_request(width, -1);
    // "有効" only while the key listener really runs.
    panel_.setRunningCheck([&shortcuts = environment_.shortcuts] { return shortcuts.isEventTapRunning(); });
    pack_start(panel_, Gtk::PACK_SHRINK);

    // The packs: four rows of three, in the order of their cases.
    packBlock_.get_style_context()->add_class("settings-card-section");
    packTitle_.get_style_context()->add_class("switch-title");
    packTitle_.set_halign(Gtk::ALIGN_START);
    packBlock_.pack_start(packTitle_, Gtk::PACK_SHRINK);
    packGrid_.set_column_spacing(6);
    packGrid_.set_row_spacing(6);
    packGrid_.set_column_homogeneous(true);
    // index % 3 and index / 3 fill the grid row by row in threes: index 4 goes to column 1, row 1.
    // packButton() indexes packButtons_ by the enum's numeric value, so it finds the right button
    // only while allCases lists the cases in that order.
    for (const auto type : TypingSoundTypes::allCases) {
        auto button = std::make_unique<PackButton>(type);
        // type is captured by value, so each button selects its own pack.
        button->signal_clicked().connect([this, type] { selectSoundType(type); });
        const int index = static_cast<int>(packButtons_.size());
        packGrid_.attach(*button, index % 3, index / 3);
        packButtons_.push_back(std::move(button));
    }
    packBlock_.pack_start(packGrid_, Gtk::PACK_SHRINK);
    pack_start(packBlock_, Gtk::PACK_SHRINK);

    // The volume block sits inside the same padding as the panel above it.
    volumeBlock_.get_style_context()->add_class("settings-card-section");
    volumeTitle_.get_style_context()->add_class("switch-title");
    volumePercent_.get_style_context()->add_class("volume-percent");
    volumeHeader_.pack_start(volumeTitle_, Gtk::PACK_SHRINK);
    volumeHeader_.pack_end(volumePercent_, Gtk::PACK_SHRINK);
    volumeBlock_.pack_start(volumeHeader_, Gtk::PACK_SHRINK);
    volumeSlider_.set_range(minimumVolume, maximumVolume);
    volumeSlider_.set_increments(0.1, 0.1);
    // Dragged values are rounded to tenths, so handleVolumeChange sees values such as 0.4, shown
    // as "40%".
    volumeSlider_.set_round_digits(1);
    volumeSlider_.set_digits(1);
    volumeSlider_.set_draw_value(false);
    volumeBlock_.pack_start(volumeSlider_, Gtk::PACK_SHRINK);
    pack_start(volumeBlock_, Gtk::PACK_SHRINK);

    // The try-out field; Return empties it.
    previewBlock_.get_style_context()->add_class("settings-card-section");
    previewTitle_.get_style_context()->add_class("switch-title");
    previewTitle_.set_halign(Gtk::ALIGN_START);
    previewField_.get_style_context()->add_class("typing-sound-preview");
    previewField_.set_placeholder_text("ここで入力して音を確認");
    previewField_.set_size_request(-1, 48);
    previewField_.set_has_frame(false);
    previewField_.signal_activate().connect([this] { previewField_.set_text(""); });
    previewBlock_.pack_start(previewTitle_, Gtk::PACK_SHRINK);
    previewBlock_.pack_start(previewField_, Gtk::PACK_SHRINK);
    pack_start(previewBlock_, Gtk::PACK_SHRINK);

    // A switch asked for by an earlier card may still be on its way.
    loadingSoundType_ = environment_.typingSounds.pendingSoundType();
    // Runs after loadingSoundType_ is read, so a switch still pending is not overtaken by an
    // immediate setSoundType.
    applyStoredSoundSettings();
    // Connected only after the first push of stored values, so that push is not reported back as a
    // user change.
    volumeSlider_.signal_value_changed().connect(sigc::mem_fun(*this, &TypingSoundSettingsPopover::handleVolumeChange));
    panel_.signalEnabledChanged().connect(sigc::mem_fun(*this, &TypingSoundSettingsPopover::updateForSwitch));
    // Any later change to the stored pack, including one made by this card, redraws the buttons.
    preferenceConnection_ = Settings::typingSoundType.onChange(environment_.preferences,
                                                               [this](const std::string&) { updatePackButtons(); });
    pendingConnection_ = environment_.typingSounds.signalPendingSoundTypeApplied().connect(
        sigc::mem_fun(*this, &TypingSoundSettingsPopover::handlePendingSoundTypeApplied));
    // Sets the volume and preview rows from the switch as it stands now, without waiting for a
    // change to be reported.
    updateForSwitch(panel_.enabledSwitch().get_active());
    show_all();
    panel_.refresh();
}

TypingSoundSettingsPopover::~TypingSoundSettingsPopover()
{
    // A pending pack switch is the service's: it completes without the card.
    preferenceConnection_.disconnect();
    // Both signals belong to objects the card holds only by reference. Without disconnecting, a
    // later change or a completed switch would call into a destroyed card.
    pendingConnection_.disconnect();
}

double TypingSoundSettingsPopover::clampedVolume(double volume)
{
    // The range comes from the shared settings, so the card and the stored value agree on it.
    return Settings::clampedTypingVolume(volume);
}

std::string TypingSoundSettingsPopover::volumeLabel(double volume)
{
    // Clamps before rounding: 0.7 gives 0.7 × 100 = 70.000…01, which lround makes 70, so the text
    // is "70%".
    return std::to_string(std::lround(clampedVolume(volume) * 100)) + "%";
}

TypingSoundType TypingSoundSettingsPopover::currentSoundType() const
{
    // Every decision compares against the stored preference, not against the pack the service is
    // playing.
    return TypingSoundPreference::soundType(environment_.preferences);
}

// On every showing: stored values outside what the card offers are written
// back corrected, and the service follows the stored pack and volume.
void TypingSoundSettingsPopover::applyStoredSoundSettings()
{
    // The service stores the volume it is given; the pack is stored here
    // too, as a switch still on its way leaves the service's pack alone.
    const double volume = Settings::typingSoundVolume.get(environment_.preferences);
    const TypingSoundType type = currentSoundType();
    Settings::typingSoundType.set(std::string(TypingSoundTypes::rawValue(type)), environment_.preferences);
    // The service gets the pack only when no delayed switch is waiting to apply it.
    if (!loadingSoundType_) {
        environment_.typingSounds.setSoundType(type);
    }
    environment_.typingSounds.setVolume(volume);

    // Makes handleVolumeChange ignore this move, so the stored value is not sent to the service
    // again as a user change.
    isUpdatingSlider_ = true;
    volumeSlider_.set_value(volume);
    isUpdatingSlider_ = false;
    volumePercent_.set_text(volumeLabel(volume));
    updatePackButtons();
}

// The panel's onEnabled handler. It sends the stored pack and volume to the service when the
// sounds start, leaving the pack alone while a delayed switch is pending.
void TypingSoundSettingsPopover::handleSwitchedOn()
{
    if (!loadingSoundType_) {
        environment_.typingSounds.setSoundType(currentSoundType());
    }
    environment_.typingSounds.setVolume(Settings::typingSoundVolume.get(environment_.preferences));
}

void TypingSoundSettingsPopover::selectSoundType(TypingSoundType type)
{
    // A click on the pack already stored does nothing. So does any click while a switch is
    // loading, even though the buttons are insensitive then.
    if (type == currentSoundType() || loadingSoundType_) {
        return;
    }
    // Stored first, so currentSoundType() and updatePackButtons treat the new pack as selected
    // while its spinner runs.
    Settings::typingSoundType.set(std::string(TypingSoundTypes::rawValue(type)), environment_.preferences);
    if (panel_.toggle().isOn()) {
        loadingSoundType_ = type;
        // The service switches after 50 ms on the environment's clock.
        // handlePendingSoundTypeApplied clears loadingSoundType_ when it is done.
        environment_.typingSounds.setSoundTypeAfter(packSwitchDelay, type, environment_.clock);
    } else {
        // Off, the service only records the pack.
        environment_.typingSounds.setSoundType(type);
    }
    // The new pack shows as selected and loading, and every button is disabled.
    updatePackButtons();
}

void TypingSoundSettingsPopover::handlePendingSoundTypeApplied()
{
    // Cleared whichever pack was applied, which re-enables every button.
    loadingSoundType_.reset();
    updatePackButtons();
}

void TypingSoundSettingsPopover::handleVolumeChange()
{
    if (isUpdatingSlider_) {
        return;
    }
    // The service and the label both get the clamped value.
    const double volume = clampedVolume(volumeSlider_.get_value());
    environment_.typingSounds.setVolume(volume);
    volumePercent_.set_text(volumeLabel(volume));
}

void TypingSoundSettingsPopover::updateForSwitch(bool isEnabled)
{
    volumeSlider_.set_sensitive(isEnabled);
    // The block is dimmed to 45% while the switch is off.
    volumeBlock_.set_opacity(isEnabled ? 1.0 : 0.45);
    previewField_.set_sensitive(isEnabled);
    auto style = previewField_.get_style_context();
    // The "enabled" class gives the preview field its on-state styling.
    if (isEnabled) {
        style->add_class("enabled");
    } else {
        style->remove_class("enabled");
    }
}

void TypingSoundSettingsPopover::updatePackButtons()
{
    const TypingSoundType current = currentSoundType();
    for (auto& button : packButtons_) {
        // Comparing against an empty optional is false, so with nothing pending no spinner shows.
        button->show(button->type() == current, button->type() == loadingSoundType_);
        // While any switch is pending, every button is insensitive, not only the loading one.
        button->set_sensitive(!loadingSoundType_);
    }
}
