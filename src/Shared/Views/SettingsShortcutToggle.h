#pragma once

#include <chrono>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "Platform/Clock.h"

// The switch row of a shortcut settings card: the shortcut's name with
// "現在有効です" / "現在無効です" below it, and a small switch on the right.
//
// The switch tells its host only about the user's own changes (a click or
// Space / Return while it has the focus). A change the host makes (taking a
// refused change back, following the stored key) is never reported back, so
// the host needs no flag to tell the two apart and none can be left behind
// to eat the user's next change.
class SettingsShortcutToggle : public Gtk::Box {
public:
    static constexpr const char* onText = "現在有効です";
    static constexpr const char* offText = "現在無効です";
    // How long a switch takes to slide back after a refused change.
    static constexpr std::chrono::milliseconds takeBackSlide{160};

    // A small drawn switch whose knob slides, ease in and out, on the given
    // clock when the host changes its value.
    class Switch : public Gtk::DrawingArea {
    public:
        static constexpr int width = 32;
        static constexpr int height = 18;

        Switch(bool isOn, Platform::Clock& clock);

        bool get_active() const { return isOn_; }
        // Sets the value from the host: the knob slides over `slide` (at
        // once when zero or while the switch is not on screen). Never
        // reported through signalUserToggled().
        void setActive(bool isOn, std::chrono::milliseconds slide);

        // Where the knob is drawn: 0 at the off end, 1 at the on end.
        double knobPosition() const;
        bool isSliding() const;

        // The user changed the value; carries the new one.
        sigc::signal<void(bool)>& signalUserToggled() { return signalUserToggled_; }

    private:
        bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
        bool on_button_press_event(GdkEventButton* event) override;
        bool on_button_release_event(GdkEventButton* event) override;
        bool on_key_press_event(GdkEventKey* event) override;
        void on_unmap() override;
        void toggleByUser();
        void scheduleFrame();
        void finishSlide();

        Platform::Clock& clock_;
        bool isOn_;
        bool isPressed_ = false;
        double slideFrom_ = 0;
        Platform::Clock::TimePoint slideStart_{};
        Platform::Clock::Duration slideDuration_{};
        bool isSliding_ = false;
        Platform::ClockTimer frame_;
        sigc::signal<void(bool)> signalUserToggled_;
    };

    SettingsShortcutToggle(const std::string& title, bool isOn, Platform::Clock& clock);

    bool isOn() const { return switch_.get_active(); }
    // The host's change of the value; see Switch::setActive.
    void setOn(bool isOn, std::chrono::milliseconds slide);

    Gtk::Label& titleLabel() { return title_; }
    Gtk::Label& stateLabel() { return state_; }
    Switch& control() { return switch_; }
    const Switch& control() const { return switch_; }

    // The user changed the value; carries the new one.
    sigc::signal<void(bool)>& signalUserToggled() { return switch_.signalUserToggled(); }

private:
    void updateStateText();

    Gtk::Box labels_{Gtk::ORIENTATION_VERTICAL, 3};
    Gtk::Label title_;
    Gtk::Label state_;
    Switch switch_;
};
