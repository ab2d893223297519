#pragma once

#include <functional>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "Core/Annotation/ImageAnnotationDocument.h"
#include "Features/ImageAnnotation/ImageAnnotationTitlebarButton.h"

class ImageAnnotationTooltipPresenter;

// The right-hand part of the editor's title bar: the "保存" button, centred
// in 72 × 30 points on the header background. It can be pressed while the
// document has unsaved changes or a text is being typed; pressing it runs
// the window's save.
//
// Main thread only.
class ImageAnnotationTitlebarSaveView : public Gtk::Box {
public:
    static constexpr int width = 72;
    static constexpr int height = 30;

    ImageAnnotationTitlebarSaveView(ImageAnnotationDocument& document, ImageAnnotationTooltipPresenter& tooltips,
                                    std::function<void()> onSave);

    bool canSave() const;
    ImageAnnotationTitlebarButton& saveButton() { return button_; }

private:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void refresh();

    ImageAnnotationDocument& document_;
    std::function<void()> onSave_;
    ImageAnnotationTitlebarButton button_;
};
