#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

class WebViewController;

// The small floating bar for find in page: a field, "No matches" after a
// search that found nothing, previous, next and close. All searching is done
// by the controller; the bar edits its find text and triggers searches.
class FindBar : public Gtk::Box {
public:
    explicit FindBar(WebViewController& controller);

    Gtk::Entry& field() { return field_; }
    Gtk::Label& noMatchesLabel() { return noMatches_; }
    Gtk::Button& previousButton() { return previous_; }
    Gtk::Button& nextButton() { return next_; }
    Gtk::Button& closeButton() { return close_; }

private:
    void updateFromController();
    void on_map() override;
    bool on_key_press_event(GdkEventKey* event) override;

    WebViewController& controller_;
    Gtk::Image icon_;
    Gtk::Entry field_;
    Gtk::Label noMatches_;
    Gtk::Button previous_;
    Gtk::Button next_;
    Gtk::Button close_;
    bool updating_ = false;
};
