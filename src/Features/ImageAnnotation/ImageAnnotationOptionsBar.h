#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>

#include "Core/Annotation/ImageAnnotationDocument.h"
#include "Core/Annotation/Kinds/ImageAnnotationKindBehavior.h"

class ImageAnnotationColorButton;
class ImageAnnotationTooltipPresenter;

// The title bar's options for the active annotation kind: the colour button
// and a slider with its value for the line width, fill opacity, font size,
// counter radius or mosaic size, each where the kind uses it. The kind is the
// selected annotation's, else the selected tool's; with neither (the
// pointer tool, nothing selected) the bar is empty. Every change goes through
// the document, which records the undo steps.
//
// Main thread only.
class ImageAnnotationOptionsBar : public Gtk::Box {
public:
    static constexpr int width = 280;
    static constexpr int height = 28;
    static constexpr const char* styleActionName = "スタイルを変更";

    using Control = ImageAnnotationStyleOption;
    // One value control: its slider's range and what it shows.
    struct ValueControl {
        Control control;
        const char* symbolName;
        double minimum;
        double maximum;
        int numberWidth;
        const char* help;
    };

    ImageAnnotationOptionsBar(ImageAnnotationDocument& document, ImageAnnotationTooltipPresenter& tooltips);
    ~ImageAnnotationOptionsBar() override;

    std::optional<ImageAnnotationKind> activeKind() const;
    // The controls a kind shows, in the bar's order; none without a kind.
    static std::vector<Control> controls(std::optional<ImageAnnotationKind> kind);
    static const ValueControl& valueControl(Control control);
    // The value as the bar prints it: the fraction dropped, not rounded.
    static std::string displayedNumber(double value);

    // The two-way bindings of the sliders: what a slider reads, and what
    // moving it to `value` does.
    double value(Control control) const;
    void setValue(Control control, double value);
    // Writes one field of the active style, clamped into [minimum, maximum].
    void writeStyleField(double ImageAnnotationStyle::*field, double value, double minimum, double maximum);

    // What is shown now, for tests: the controls in order, a slider and its number.
    const std::vector<Control>& shownControls() const { return shown_; }
    Gtk::Scale* slider(Control control);
    Gtk::Label* number(Control control);
    ImageAnnotationColorButton* colorButton() { return colorButton_; }

private:
    struct ValueRow {
        Gtk::Scale* slider = nullptr;
        Gtk::Label* number = nullptr;
        sigc::connection changed;
    };

    void refresh();
    void rebuild(const std::vector<Control>& controls);
    void addColorButton();
    void addValueRow(const ValueControl& control);
    void showValues();
    void sliderMoved(Control control);

    ImageAnnotationDocument& document_;
    ImageAnnotationTooltipPresenter& tooltips_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
    std::vector<Control> shown_;
    ImageAnnotationColorButton* colorButton_ = nullptr;
    std::map<Control, ValueRow> valueRows_;
    bool isShowingValues_ = false;
};
