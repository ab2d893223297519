#pragma once

#include <gtkmm/widget.h>

class WindowDockController;

// An invisible bridge inside the root view: once it is in a window, it gives
// that window its frameless look and hands it to the dock controller. It runs
// again whenever it joins a window; every step is idempotent.
class WindowConfigurator : public Gtk::Widget {
public:
    explicit WindowConfigurator(WindowDockController& dock);

private:
    void scheduleConfigure();
    void configure(Gtk::Window* window);

    void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
    void on_realize() override;

    WindowDockController& dock_;
};
