#pragma once

#include <functional>
#include <map>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/separator.h>

#include "Core/Annotation/ImageAnnotationDocument.h"
#include "Features/ImageAnnotation/ImageAnnotationTitlebarButton.h"

// The left-hand part of the editor's title bar, 720 × 30 points on the header
// background: the tool buttons in five groups and the background-removal
// button in a sixth, a divider, and the options bar of the active kind.
//
// Main thread only.
class ImageAnnotationOptionsBar;
class ImageAnnotationTooltipPresenter;

class ImageAnnotationTitlebarView : public Gtk::Box {
public:
    static constexpr int width = 720;
    static constexpr int height = 30;

    ImageAnnotationTitlebarView(ImageAnnotationDocument& document, ImageAnnotationTooltipPresenter& tooltips);
    ~ImageAnnotationTitlebarView() override;

    ImageAnnotationTitlebarButton& toolButton(ImageAnnotationTool tool) { return *toolButtons_.at(tool); }
    ImageAnnotationTitlebarButton& backgroundRemovalButton() { return *backgroundRemovalButton_; }
    ImageAnnotationOptionsBar& optionsBar() { return *optionsBar_; }

private:
    Gtk::Box* toolGroup(const std::vector<ImageAnnotationTool>& tools);
    ImageAnnotationTitlebarButton* makeToolButton(ImageAnnotationTool tool);
    ImageAnnotationTitlebarButton* makeBackgroundRemovalButton();
    void refreshToolButtons();
    void refreshBackgroundRemovalButton();
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

    ImageAnnotationDocument& document_;
    ImageAnnotationTooltipPresenter& tooltips_;
    // Tool groups, divider and options bar, 12 points apart.
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
    std::map<ImageAnnotationTool, ImageAnnotationTitlebarButton*> toolButtons_;
    ImageAnnotationTitlebarButton* backgroundRemovalButton_ = nullptr;
    // Shows the wand's new help text while its tooltip is up.
    std::function<void()> refreshBackgroundRemovalHelp_;
    Gtk::Separator divider_{Gtk::ORIENTATION_VERTICAL};
    ImageAnnotationOptionsBar* optionsBar_ = nullptr;
};
