/*
 * Joins a colour disc to a popover that holds the palette: pressing the disc toggles the popover,
 * and choosing a swatch reports the colour and closes it.
 */
#include "Features/ImageAnnotation/ImageAnnotationColorButton.h"

// The disc starts out system red. The popover and palette are managed widgets, and the palette's
// choices go through chosen.
ImageAnnotationColorButton::ImageAnnotationColorButton(std::function<void(const Platform::Color&)> onSelect)
    : ImageAnnotationColorDisc(frameSize, discDiameter, 0.28, imageAnnotationSystemRed, [this] { toggle(); }),
      onSelect_(std::move(onSelect)),
      popover_(Gtk::make_managed<Gtk::Popover>(*this)),
      palette_(
          Gtk::make_managed<ImageAnnotationColorPaletteView>([this](const Platform::Color& color) { chosen(color); }))
{
    get_style_context()->add_class("image-annotation-color-button");
    popover_->set_position(Gtk::POS_TOP);
    popover_->add(*palette_);
    palette_->show();
}

ImageAnnotationColorButton::~ImageAnnotationColorButton()
{
    // The popover belongs to GTK rather than to this object, so it is destroyed explicitly here.
    gtk_widget_destroy(GTK_WIDGET(popover_->gobj()));
}

void ImageAnnotationColorButton::toggle()
{
    if (popover_->get_visible()) {
        popover_->popdown();
    } else {
        popover_->popup();
    }
}

void ImageAnnotationColorButton::chosen(const Platform::Color& color)
{
    // An empty onSelect still closes the popover.
    if (onSelect_) {
        onSelect_(color);
    }
    popover_->popdown();
}
