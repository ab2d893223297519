/*
 * Builds the left part of the title bar: one box per tool group, a background-removal button, a
 * divider and the options bar, all packed into row_. Clicks go to the document through selectTool
 * and removeBackground. When the document reports a tool change, each tool button's look is
 * recomputed. When it reports a change of background removal, the wand's content, enabled state
 * and help are recomputed. toolButtons_ and backgroundRemovalButton_ hold plain pointers to
 * managed buttons owned by their boxes.
 */
#include "Features/ImageAnnotation/ImageAnnotationTitlebarView.h"

#include <map>

#include <gtkmm/spinner.h>

#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"
#include "Features/ImageAnnotation/ImageAnnotationEditorStyle.h"
#include "Features/ImageAnnotation/ImageAnnotationInstantHelp.h"
#include "Features/ImageAnnotation/ImageAnnotationOptionsBar.h"
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"
#include "Platform/SymbolIcon.h"
#include "Shared/Views/Drawing.h"

namespace {

using Tool = ImageAnnotationTool;
using Button = ImageAnnotationTitlebarButton;

constexpr int buttonWidth = 28;
constexpr int buttonHeight = 24;
constexpr int symbolSize = 14;
// A small progress indicator (16 points) at 0.55.
constexpr int spinnerSize = 9;

// The pointer tool alone, then each kind's tool in its group, in the order of
// the kinds' drawings.
const std::vector<std::vector<Tool>>& toolGroups()
{
    // Built once, on the first call. The std::map orders groups by ImageAnnotationToolGroup's
    // operator<, not by first appearance, while tools keep the drawings' order inside their group.
    static const std::vector<std::vector<Tool>> groups = [] {
        std::map<ImageAnnotationToolGroup, std::vector<Tool>> byGroup;
        for (const auto* drawing : ImageAnnotationKindDrawings::all()) {
            byGroup[drawing->toolGroup()].push_back(ImageAnnotationKinds::behavior(drawing->kind()).tool());
        }
        // The select tool always makes the first group, on its own.
        std::vector<std::vector<Tool>> result = {{Tool::select}};
        for (auto& [group, tools] : byGroup) {
            result.push_back(std::move(tools));
        }
        return result;
    }();
    return groups;
}

}  // namespace

ImageAnnotationTitlebarView::ImageAnnotationTitlebarView(ImageAnnotationDocument& document,
                                                         ImageAnnotationTooltipPresenter& tooltips)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), document_(document), tooltips_(tooltips)
{
    get_style_context()->add_class("image-annotation-titlebar");
    set_app_paintable(true);
    set_size_request(width, height);
    row_.set_margin_start(8);
    row_.set_margin_end(10);
    pack_start(row_, Gtk::PACK_EXPAND_WIDGET);

    // Groups are 10 points apart; buttons inside a group are 3 apart.
    auto* groups = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    for (const auto& tools : toolGroups()) {
        groups->pack_start(*toolGroup(tools), Gtk::PACK_SHRINK);
    }
    auto* removalGroup = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 3);
    // In its own 3-spaced box, like the tool groups.
    backgroundRemovalButton_ = makeBackgroundRemovalButton();
    removalGroup->pack_start(*backgroundRemovalButton_, Gtk::PACK_SHRINK);
    groups->pack_start(*removalGroup, Gtk::PACK_SHRINK);
    groups->set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(*groups, Gtk::PACK_SHRINK);

    // Width -1 keeps the separator's natural width, and height 20 sets its length.
    divider_.set_size_request(-1, 20);
    divider_.set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(divider_, Gtk::PACK_SHRINK);
    optionsBar_ = Gtk::make_managed<ImageAnnotationOptionsBar>(document_, tooltips_);
    row_.pack_start(*optionsBar_, Gtk::PACK_SHRINK);
    show_all_children();

    // Connected only after every button exists; the two calls below then set the state the
    // document already has.
    document_.signalSelectedToolChanged().connect(
        sigc::mem_fun(*this, &ImageAnnotationTitlebarView::refreshToolButtons));
    document_.signalRemovingBackgroundChanged().connect(
        sigc::mem_fun(*this, &ImageAnnotationTitlebarView::refreshBackgroundRemovalButton));
    refreshToolButtons();
    refreshBackgroundRemovalButton();
}

ImageAnnotationTitlebarView::~ImageAnnotationTitlebarView() = default;

Gtk::Box* ImageAnnotationTitlebarView::toolGroup(const std::vector<ImageAnnotationTool>& tools)
{
    auto* group = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 3);
    for (Tool tool : tools) {
        auto* button = makeToolButton(tool);
        // Keyed by tool: a tool listed twice keeps only its last button here, and toolButton()
        // throws std::out_of_range for a tool with no button.
        toolButtons_[tool] = button;
        group->pack_start(*button, Gtk::PACK_SHRINK);
    }
    return group;
}

ImageAnnotationTitlebarButton* ImageAnnotationTitlebarView::makeToolButton(ImageAnnotationTool tool)
{
    auto* button = Gtk::make_managed<Button>(buttonWidth, buttonHeight, [this, tool] { document_.selectTool(tool); });
    button->setLookProvider([this, tool](Gtk::Widget& themed) {
        // Example: the selected tool gets the accent colour on the accent at 0.16; every other
        // tool gets the primary at 0.82 on the primary at 0.09.
        if (document_.selectedTool() == tool) {
            const Gdk::RGBA accent = Drawing::accentColor(themed);
            return Button::Look{accent, Button::withAlpha(accent, 0.16)};
        }
        const Gdk::RGBA primary = Drawing::primaryColor(themed);
        return Button::Look{Button::withAlpha(primary, 0.82), Button::withAlpha(primary, 0.09)};
    });
    button->setContent(Platform::SymbolIcon::named(ImageAnnotationTools::symbolName(tool), symbolSize));
    imageAnnotationInstantHelp(tooltips_, *button, std::string(ImageAnnotationTools::title(tool)));
    return button;
}

ImageAnnotationTitlebarButton* ImageAnnotationTitlebarView::makeBackgroundRemovalButton()
{
    auto* button = Gtk::make_managed<Button>(buttonWidth, buttonHeight, [this] { document_.removeBackground(); });
    button->setLookProvider([this](Gtk::Widget& themed) {
        const Gdk::RGBA primary = Drawing::primaryColor(themed);
        // The secondary colour (the text colour at 0.55) at 0.58 while removing.
        const double alpha = document_.isRemovingBackground() ? 0.55 * 0.58 : 0.82;
        const Gdk::RGBA foreground = Button::withAlpha(primary, alpha);
        return Button::Look{foreground, Button::withAlpha(primary, 0.09)};
    });
    // Returns the function that refreshBackgroundRemovalButton calls.
    refreshBackgroundRemovalHelp_ = imageAnnotationInstantHelp(tooltips_, *button, [this] {
        // The text is chosen each time it is asked for, so it follows isRemovingBackground.
        return std::string(document_.isRemovingBackground() ? "背景透過中" : "背景透過");
    });
    return button;
}

void ImageAnnotationTitlebarView::refreshToolButtons()
{
    for (auto& [tool, button] : toolButtons_) {
        button->refreshLook();
    }
}

void ImageAnnotationTitlebarView::refreshBackgroundRemovalButton()
{
    auto* button = backgroundRemovalButton_;
    const bool removing = document_.isRemovingBackground();
    if (removing) {
        // A new spinner for each run of removal; setContent takes out the previous content.
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->set_size_request(spinnerSize, spinnerSize);
        button->setContent(spinner);
        spinner->start();
    } else {
        button->setContent(Platform::SymbolIcon::named("wand.and.stars", symbolSize));
    }
    // Disabled while removing, so further clicks do nothing; setEnabled also refreshes the look
    // with the lower alpha.
    button->setEnabled(!removing);
    // Runs after the content and enabled state have changed.
    if (refreshBackgroundRemovalHelp_) {
        refreshBackgroundRemovalHelp_();
    }
}

bool ImageAnnotationTitlebarView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    ImageAnnotationEditorStyle::drawHeaderBackground(*this, cr);
    return Gtk::Box::on_draw(cr);
}
