/*
 * Embeds one web view in a layout at a negative offset, sized larger than the container by the
 * crop. It keeps that size and offset in step with each allocation. configure sets the view and
 * the crop, size allocation places the view again, and removing the view clears the held pointer.
 */
#include "Features/InstantSearch/CroppedWebViewContainer.h"

#include <gtkmm/container.h>

CroppedWebViewContainer::CroppedWebViewContainer()
{
    get_style_context()->add_class("cropped-web-view-container");
    set_hexpand(true);
    set_vexpand(true);
}

void CroppedWebViewContainer::configure(Gtk::Widget& webView, int cropLeft, int cropTop)
{
    // Re-parents only for a new view or one that has left this layout; a change of crop alone just
    // places the view again.
    if (webView_ != &webView || webView.get_parent() != this) {
        if (webView_ != nullptr && webView_->get_parent() != nullptr) {
            webView_->get_parent()->remove(*webView_);
        }
        if (auto* parent = webView.get_parent()) {
            parent->remove(webView);
        }
        put(webView, -cropLeft, -cropTop);
        webView.show();
        webView_ = &webView;
    }
    cropLeft_ = cropLeft;
    cropTop_ = cropTop;
    placeWebView(get_allocated_width(), get_allocated_height());
    queue_resize();
}

void CroppedWebViewContainer::placeWebView(int width, int height)
{
    if (webView_ == nullptr) {
        return;
    }
    // Only real changes: each one queues another layout pass.
    int requestedWidth = 0;
    int requestedHeight = 0;
    webView_->get_size_request(requestedWidth, requestedHeight);
    // E.g. a 400×300 container with crop (10, 60) asks 410×360 for the view and places it at (-10,
    // -60).
    if (requestedWidth != width + cropLeft_ || requestedHeight != height + cropTop_) {
        webView_->set_size_request(width + cropLeft_, height + cropTop_);
    }
    if (child_property_x(*webView_).get_value() != -cropLeft_ || child_property_y(*webView_).get_value() != -cropTop_) {
        move(*webView_, -cropLeft_, -cropTop_);
    }
}

void CroppedWebViewContainer::on_size_allocate(Gtk::Allocation& allocation)
{
    placeWebView(allocation.get_width(), allocation.get_height());
    Gtk::Layout::on_size_allocate(allocation);
}

void CroppedWebViewContainer::on_remove(Gtk::Widget* widget)
{
    // This also runs when configure removes the held view from this layout, before the view is
    // held again.
    if (widget == webView_) {
        webView_ = nullptr;
    }
    Gtk::Layout::on_remove(widget);
}
