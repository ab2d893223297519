/*
 * Builds the instant search panel: a draggable header with a plate toggle, above a stack that
 * shows a spinner until the model's page is ready and then shows the page in a cropped container.
 * The model's ready and display-mode signals drive refreshContent and displayModeDidChange.
 * displayModeDidChange also announces the panel size through the callback, but only when it
 * differs from the last size announced.
 */
#include "Features/InstantSearch/InstantSearchPanelView.h"

#include <gtkmm/label.h>
#include <gtkmm/separator.h>

#include "Features/InstantSearch/CroppedWebViewContainer.h"
#include "Platform/SymbolIcon.h"
#include "Shared/Views/PanelDragHandleView.h"

namespace {
// Child names in the stack; isShowingSpinner compares against the first one.
constexpr const char* spinnerPage = "spinner";
constexpr const char* webPage = "page";
}  // namespace

// An empty size callback becomes a no-op, so displayModeDidChange can call it without a check.
InstantSearchPanelView::InstantSearchPanelView(const std::string& selectedText, PanelSizeChange onPanelSizeChange,
                                               InstantSearchWebViewModel::Environment environment)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      onPanelSizeChange_(onPanelSizeChange ? std::move(onPanelSizeChange) : [](Platform::Size) {}),
      model_(std::make_unique<InstantSearchWebViewModel>(selectedText, std::move(environment)))
{
    get_style_context()->add_class("function-key-panel");
    get_style_context()->add_class("instant-search-panel");
    // Starts the announced size at the model's, so only later changes reach the callback.
    announcedSize_ = model_->panelSize();
    set_size_request(static_cast<int>(announcedSize_.width), static_cast<int>(announcedSize_.height));

    pack_start(makeHeader(), Gtk::PACK_SHRINK);
    pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
    pack_start(makeContent(), Gtk::PACK_EXPAND_WIDGET);

    // The signals are connected before the first refreshContent, which picks spinner or page for
    // the current state.
    model_->signalReadyToDisplayChanged().connect(sigc::mem_fun(*this, &InstantSearchPanelView::refreshContent));
    model_->signalDisplayModeChanged().connect(sigc::mem_fun(*this, &InstantSearchPanelView::displayModeDidChange));
    show_all();
    refreshContent();
}

InstantSearchPanelView::~InstantSearchPanelView()
{
    // The page and its view end with this view, before the container that
    // shows it.
    model_.reset();
}

// The title on a strip that drags the panel, and the plate toggle.
Gtk::Widget& InstantSearchPanelView::makeHeader()
{
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    header->get_style_context()->add_class("function-key-panel-header");
    header->get_style_context()->add_class("instant-search-panel-header");
    header->set_size_request(-1, headerHeight);

    // The strip takes the clicks on the symbol and the title too, so they
    // drag the panel.
    auto* title = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* symbol = Platform::SymbolIcon::named("sparkle.magnifyingglass", 14);
    symbol->get_style_context()->add_class("symbol");
    auto* label = Gtk::make_managed<Gtk::Label>("AI即時検索");
    label->get_style_context()->add_class("title");
    label->set_xalign(0);
    title->pack_start(*symbol, Gtk::PACK_SHRINK);
    title->pack_start(*label, Gtk::PACK_SHRINK);
    auto* handle = Gtk::make_managed<PanelDragHandleView>();
    handle->add(*title);
    header->pack_start(*handle, Gtk::PACK_EXPAND_WIDGET);

    auto* controls = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    plateToggleButton_ = Gtk::make_managed<Gtk::Button>("続けて質問");
    plateToggleButton_->get_style_context()->add_class("instant-search-plate-toggle");
    plateToggleButton_->set_size_request(78, -1);
    plateToggleButton_->set_valign(Gtk::ALIGN_CENTER);
    plateToggleButton_->set_tooltip_text("Google AIの入力プレートを表示/非表示");
    // Usable only while the model reports a Google AI page; displayModeDidChange keeps this up to
    // date.
    plateToggleButton_->set_sensitive(model_->isGoogleAIPage());
    plateToggleButton_->signal_clicked().connect([this] { model_->toggleAiPlateVisibility(); });
    controls->pack_start(*plateToggleButton_, Gtk::PACK_SHRINK);
    header->pack_end(*controls, Gtk::PACK_SHRINK);
    return *header;
}

// The spinner until the page may be shown, then the page.
Gtk::Widget& InstantSearchPanelView::makeContent()
{
    content_ = Gtk::make_managed<Gtk::Stack>();
    content_->get_style_context()->add_class("instant-search-content");
    // With no transition, switching between spinner and page happens at once.
    content_->set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);

    auto* spinnerBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    spinner_ = Gtk::make_managed<Gtk::Spinner>();
    spinner_->set_halign(Gtk::ALIGN_CENTER);
    spinner_->set_valign(Gtk::ALIGN_CENTER);
    spinnerBox->pack_start(*spinner_, Gtk::PACK_EXPAND_WIDGET);
    content_->add(*spinnerBox, spinnerPage);

    container_ = Gtk::make_managed<CroppedWebViewContainer>();
    content_->add(*container_, webPage);
    return *content_;
}

bool InstantSearchPanelView::isShowingSpinner() const
{
    return content_->get_visible_child_name() == spinnerPage;
}

// The same web view is embedded again for either crop, so the page stays.
void InstantSearchPanelView::refreshContent()
{
    // Not ready: the spinner runs and is shown. This also covers a later return to not ready,
    // since the display-mode handler calls this method.
    if (!model_->isReadyToDisplay()) {
        spinner_->start();
        content_->set_visible_child(spinnerPage);
        return;
    }
    const bool crops = InstantSearchDisplayModes::shouldCropGoogleAIPage(model_->displayMode());
    // configure re-parents only when the view changed or left, so passing the same widget with a
    // new crop keeps the loaded page and just moves it.
    container_->configure(model_->webView().widget(), crops ? aiPageCropLeft : 0, crops ? aiPageCropTop : 0);
    content_->set_visible_child(webPage);
    // The spinner is stopped only after the page is visible, so it never stops while still on
    // screen.
    spinner_->stop();
}

void InstantSearchPanelView::displayModeDidChange()
{
    plateToggleButton_->set_sensitive(model_->isGoogleAIPage());
    refreshContent();
    const Platform::Size size = model_->panelSize();
    // E.g. a mode change that keeps the panel at 400×600 leaves both the size request and the
    // callback untouched.
    if (size == announcedSize_) {
        return;
    }
    announcedSize_ = size;
    set_size_request(static_cast<int>(size.width), static_cast<int>(size.height));
    onPanelSizeChange_(size);
}
