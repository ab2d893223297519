/*
 * Hosts the annotation canvas in an overlay and mirrors the document's error message as one modal
 * warning dialog. The dialog is created on the first message, updated in place on later ones, and
 * dropped when the message clears. However the user dismisses it, the response handler hides it,
 * keeps it alive until idle, and clears the message.
 */
#include "Features/ImageAnnotation/ImageAnnotationEditorView.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>

ImageAnnotationEditorView::ImageAnnotationEditorView(ImageAnnotationDocument& document,
                                                     const Platform::PangoTextMetrics& text)
    : document_(document), canvas_(document, text)
{
    get_style_context()->add_class("image-annotation-editor");
    canvas_.set_size_request(minimumCanvasWidth, minimumCanvasHeight);
    canvas_.set_hexpand(true);
    canvas_.set_vexpand(true);
    add(canvas_);
    canvas_.show();
    document_.signalErrorMessageChanged().connect(
        sigc::mem_fun(*this, &ImageAnnotationEditorView::errorMessageChanged));
    // Called once here so a message the document already holds shows at once.
    errorMessageChanged();
}

ImageAnnotationEditorView::~ImageAnnotationEditorView()
{
    if (alert_) {
        alert_->hide();
    }
}

void ImageAnnotationEditorView::errorMessageChanged()
{
    const auto& message = document_.errorMessage();
    if (message) {
        showAlert(*message);
    } else if (alert_) {
        // Moved out before hiding, so alert_ is already empty if a response arrives during the
        // hide and alertEnded returns at once; the dialog is destroyed when `ended` leaves scope.
        auto ended = std::move(alert_);
        ended->hide();
    }
}

void ImageAnnotationEditorView::showAlert(const std::string& message)
{
    // At most one alert: a new message only replaces the secondary text of the one showing.
    if (alert_) {
        alert_->set_secondary_text(message);
        return;
    }
    alert_ = std::make_unique<Gtk::MessageDialog>(alertTitle, false, Gtk::MESSAGE_WARNING, Gtk::BUTTONS_NONE, true);
    alert_->set_secondary_text(message);
    alert_->set_title(document_.sourcePath().filename().string());
    alert_->add_button("OK", Gtk::RESPONSE_OK);
    alert_->set_default_response(Gtk::RESPONSE_OK);
    // get_toplevel returns the widget itself when it has no window ancestor, so the cast plus
    // get_is_toplevel check skips parenting in that case.
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()); window && window->get_is_toplevel()) {
        alert_->set_transient_for(*window);
        alert_->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
        alert_->set_skip_taskbar_hint(true);
    }
    // Every way the alert ends (its button, Escape, the window manager's
    // close) comes here as a response.
    alert_->signal_response().connect([this](int) { alertEnded(); });
    alert_->show();
}

void ImageAnnotationEditorView::alertEnded()
{
    if (!alert_) {
        return;
    }
    // Kept alive until GTK has finished emitting the response.
    std::shared_ptr<Gtk::MessageDialog> ended(std::move(alert_));
    ended->hide();
    // The idle callback holds the last reference, so the dialog outlives the response emission and
    // is freed on the next idle.
    Glib::signal_idle().connect_once([ended] {});
    // If this signals back, errorMessageChanged finds alert_ empty and does nothing more.
    document_.clearErrorMessage();
}
