/*
 * Builds the title bar's save area around one ImageAnnotationTitlebarButton whose enabled state
 * and colours follow canSave. canSave is true while the document has unsaved changes or a text is
 * being edited. Both document signals call refresh, and setEnabled there also recomputes the look.
 * A click checks canSave again before calling onSave_.
 */
#include "Features/ImageAnnotation/ImageAnnotationTitlebarSaveView.h"

#include "Features/ImageAnnotation/ImageAnnotationEditorStyle.h"
#include "Features/ImageAnnotation/ImageAnnotationInstantHelp.h"
#include "Shared/Views/Drawing.h"

namespace {

constexpr int buttonWidth = 54;
constexpr int buttonHeight = 24;

}  // namespace

ImageAnnotationTitlebarSaveView::ImageAnnotationTitlebarSaveView(ImageAnnotationDocument& document,
                                                                 ImageAnnotationTooltipPresenter& tooltips,
                                                                 std::function<void()> onSave)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      document_(document),
      onSave_(std::move(onSave)),
      button_(buttonWidth, buttonHeight, [this] {
          // Checked at click time, and skipped when onSave_ is empty.
          if (canSave() && onSave_) {
              onSave_();
          }
      })
{
    get_style_context()->add_class("image-annotation-titlebar-save");
    set_app_paintable(true);
    set_size_request(width, height);
    button_.setLookProvider([this](Gtk::Widget& themed) {
        using Button = ImageAnnotationTitlebarButton;
        const Gdk::RGBA primary = Drawing::primaryColor(themed);
        // While saving is possible the label is white on the accent colour; otherwise it is the
        // primary colour at 0.42 on the primary at 0.12.
        if (canSave()) {
            return Button::Look{Gdk::RGBA("white"), Drawing::accentColor(themed)};
        }
        return Button::Look{Button::withAlpha(primary, 0.42), Button::withAlpha(primary, 0.12)};
    });
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_markup("<span font_desc=\"bold 12px\">保存</span>");
    // setContent puts the button's CSS provider on the label, so its colour follows the look.
    button_.setContent(label);
    imageAnnotationInstantHelp(tooltips, button_, "保存");
    button_.set_halign(Gtk::ALIGN_CENTER);
    button_.set_valign(Gtk::ALIGN_CENTER);
    pack_start(button_, Gtk::PACK_EXPAND_WIDGET);
    show_all_children();

    document_.signalHasUnsavedChangesChanged().connect(sigc::mem_fun(*this, &ImageAnnotationTitlebarSaveView::refresh));
    document_.signalTextEditingActiveChanged().connect(sigc::mem_fun(*this, &ImageAnnotationTitlebarSaveView::refresh));
    // Sets the enabled state now, before any signal has arrived.
    refresh();
}

bool ImageAnnotationTitlebarSaveView::canSave() const
{
    return document_.hasUnsavedChanges() || document_.isTextEditingActive();
}

void ImageAnnotationTitlebarSaveView::refresh()
{
    button_.setEnabled(canSave());
}

bool ImageAnnotationTitlebarSaveView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    // The header colour is painted first, so the button draws over it.
    ImageAnnotationEditorStyle::drawHeaderBackground(*this, cr);
    return Gtk::Box::on_draw(cr);
}
