#pragma once

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

// One band of the equaliser: a drawn vertical track with a knob at the band's
// gain, and the band's frequency below it. A press anywhere on the track
// moves the knob there, and every step of a drag sets the gain, with no
// snapping; while disabled the track takes no change.
class EQBandSlider : public Gtk::Box {
public:
    explicit EQBandSlider(const std::string& label);

    double gain() const { return gain_; }
    // Shows a gain the user did not make: never reported.
    void setGain(double gain);
    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool isEnabled);

    Gtk::DrawingArea& track() { return track_; }
    Gtk::Label& label() { return label_; }

    // The user moved the knob; carries the new gain in dB.
    sigc::signal<void(double)>& signalGainChanged() { return signalGainChanged_; }

private:
    class Track : public Gtk::DrawingArea {
    public:
        explicit Track(EQBandSlider& owner);

    private:
        bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
        bool on_button_press_event(GdkEventButton* event) override;
        bool on_motion_notify_event(GdkEventMotion* event) override;
        bool on_button_release_event(GdkEventButton* event) override;

        EQBandSlider& owner_;
        bool isDragging_ = false;
    };

    void moveTo(double y);

    double gain_ = 0;
    bool isEnabled_ = true;
    Track track_;
    Gtk::Label label_;
    sigc::signal<void(double)> signalGainChanged_;
};
