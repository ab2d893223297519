#pragma once

#include <gtkmm/layout.h>

// Holds a web view so that its page's top `cropTop` and left `cropLeft`
// pixels are cut off and the rest fills the container: the view sits at
// (-cropLeft, -cropTop), sized the container's width + cropLeft by its
// height + cropTop. A Gtk::Layout has its own clipping window, so the cut-off
// part never covers the widgets around it nor takes their clicks.
class CroppedWebViewContainer : public Gtk::Layout {
public:
    CroppedWebViewContainer();

    // Embeds `webView` (moving it here from wherever it is, and letting go of
    // the one held before) and sets the crop.
    void configure(Gtk::Widget& webView, int cropLeft, int cropTop);

    Gtk::Widget* webView() const { return webView_; }
    int cropLeft() const { return cropLeft_; }
    int cropTop() const { return cropTop_; }

protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;
    void on_remove(Gtk::Widget* widget) override;

private:
    // Places the view for the crop and the given container size.
    void placeWebView(int width, int height);

    // Not owned: the page model's view. Cleared when it leaves the container.
    Gtk::Widget* webView_ = nullptr;
    int cropLeft_ = 0;
    int cropTop_ = 0;
};
