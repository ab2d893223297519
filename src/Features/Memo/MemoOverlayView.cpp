/*
 * Builds the memo pad: a header row (tab bar, stretching spacer, one-line hint) painted as a bar
 * with a bottom divider, stacked over the block editor. The constructor settles on one clock and
 * gives it to the swipe monitor and to the editor, unless the editor's options bring their own.
 * The monitor watches the overlay and the editor's web view widget, and asks switchTab to move the
 * selection. The store's selected-tab signal and setPresented both end in updateEditor, which
 * sends the editor the tab and the presentation together. The memo file is written at destruction,
 * on unmap when a debounced save waits, and by prepareForTermination after a read-back.
 */
#include "Features/Memo/MemoOverlayView.h"

#include <algorithm>

#include <pangomm/attrlist.h>

#include "Shared/Views/Drawing.h"

namespace {

constexpr int headerHorizontalPadding = 12;
constexpr int minimumSpacerWidth = 12;
constexpr int hintFontSize = 12;

// Moves the editor options out of `options`, so `options.editor` is left moved-from. The overlay's
// clock fills in only when the editor names none.
MemoBlockNoteEditorView::Options editorOptions(MemoOverlayView::Options& options)
{
    auto editor = std::move(options.editor);
    if (editor.clock == nullptr) {
        editor.clock = options.clock;
    }
    return editor;
}

// The header's bar: the window's background with a divider along the bottom.
bool drawHeaderBar(Gtk::Widget& header, const Cairo::RefPtr<Cairo::Context>& cr)
{
    const Gdk::RGBA background = Drawing::themeColor(header, "theme_bg_color", Gdk::RGBA("#f6f5f4"));
    const Gdk::RGBA divider = Drawing::themeColor(header, "borders", Gdk::RGBA("#cdc7c2"));
    const double width = header.get_allocated_width();
    const double height = header.get_allocated_height();
    // The background is painted opaque whatever alpha the theme gives; the divider keeps its own
    // alpha.
    cr->set_source_rgba(background.get_red(), background.get_green(), background.get_blue(), 1.0);
    cr->rectangle(0, 0, width, height);
    cr->fill();
    cr->set_source_rgba(divider.get_red(), divider.get_green(), divider.get_blue(), divider.get_alpha());
    // A one-pixel row at the very bottom: with the 44 px header it covers y 43 to 44.
    cr->rectangle(0, height - 1, width, 1);
    cr->fill();
    // Returning false lets the box's default drawing run after this, so the children appear over
    // the bar.
    return false;
}

}  // namespace

MemoOverlayView::MemoOverlayView(MemoStore& store, Platform::WebContext& context, Options options)
    : store_(store), tabBar_(store)
{
    Platform::Clock& clock = options.clock != nullptr ? *options.clock : Platform::Clock::system();
    // Written back so editorOptions never sees a null overlay clock and the editor shares this
    // one.
    options.clock = &clock;
    get_style_context()->add_class("memo-overlay");
    set_visible_window(true);
    set_hexpand(true);
    set_vexpand(true);

    header_.get_style_context()->add_class("memo-overlay-header");
    header_.set_size_request(-1, headerHeight);
    header_.set_margin_start(0);
    header_.set_margin_end(0);
    header_.set_border_width(0);
    header_.signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>& cr) { return drawHeaderBar(header_, cr); },
        /*after=*/false);
    // The padding inside the bar, so the bar itself reaches both edges.
    tabBar_.set_margin_start(headerHorizontalPadding);
    spacer_.set_size_request(minimumSpacerWidth, -1);
    spacer_.set_hexpand(true);
    hint_.set_text(hintText);
    hint_.get_style_context()->add_class("dim-label");
    hint_.set_margin_end(headerHorizontalPadding);
    hint_.set_single_line_mode(true);
    hint_.set_lines(1);
    // With ellipsizing, a narrow window shortens the hint instead of widening the header.
    hint_.set_ellipsize(Pango::ELLIPSIZE_END);
    hint_.set_valign(Gtk::ALIGN_CENTER);
    Pango::AttrList attributes;
    // Absolute size in Pango units: 12 px times PANGO_SCALE.
    auto size = Pango::Attribute::create_attr_size_absolute(hintFontSize * PANGO_SCALE);
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_MEDIUM);
    attributes.insert(size);
    attributes.insert(weight);
    hint_.set_attributes(attributes);
    // Tab bar at the left, the expanding spacer takes what is left, the hint sits at the right.
    header_.pack_start(tabBar_, Gtk::PACK_SHRINK);
    header_.pack_start(spacer_, Gtk::PACK_EXPAND_WIDGET);
    header_.pack_start(hint_, Gtk::PACK_SHRINK);

    editor_ = std::make_unique<MemoBlockNoteEditorView>(store, context, editorOptions(options));

    layout_.pack_start(header_, Gtk::PACK_SHRINK);
    layout_.pack_start(*editor_, Gtk::PACK_EXPAND_WIDGET);
    add(layout_);

    // The monitor watches this overlay, then the web view widget too. It starts disabled because
    // isPresented_ is still false.
    swipeMonitor_ = std::make_unique<MemoSwipeMonitoringView>(*this, clock);
    swipeMonitor_->watch(editor_->webView().widget());
    swipeMonitor_->setEnabled(isPresented_);
    // The result of switchTab goes back to the monitor, which records whether the attempt
    // switched.
    swipeMonitor_->setOnSwipe([this](MemoSwipeDirection direction) { return switchTab(direction); });

    store_.signalSelectedTabChanged().connect(sigc::mem_fun(*this, &MemoOverlayView::updateEditor));
    // First sync, so the editor has the selected tab before any change signal.
    updateEditor();

    // GTK widgets start hidden; each child is shown here, while showing the overlay itself is left
    // to its host.
    tabBar_.show();
    spacer_.show();
    hint_.show();
    header_.show();
    editor_->show();
    layout_.show();
}

MemoOverlayView::~MemoOverlayView()
{
    // The window's content goes: whatever the store holds reaches the file.
    store_.saveNow();
}

void MemoOverlayView::setPresented(bool presented)
{
    // Repeated calls with the same state neither touch the monitor nor resend the update.
    if (presented == isPresented_) {
        return;
    }
    isPresented_ = presented;
    swipeMonitor_->setEnabled(presented);
    updateEditor();
}

void MemoOverlayView::updateEditor()
{
    editor_->update(store_.selectedTab(), isPresented_);
}

bool MemoOverlayView::switchTab(MemoSwipeDirection direction)
{
    if (!isPresented_) {
        return false;
    }
    const auto& tabs = store_.tabs();
    // The swipe steps along the store's display order, not along tab ids.
    const auto current = std::find(tabs.begin(), tabs.end(), store_.selectedTab());
    if (current == tabs.end()) {
        return false;
    }
    const auto index = current - tabs.begin();
    const auto next = direction == MemoSwipeDirection::next ? index + 1 : index - 1;
    // Ends do not wrap: with 8 tabs and the selection at index 7, next gives 8 and nothing
    // changes; previous selects tabs[6].
    if (next < 0 || next >= static_cast<std::ptrdiff_t>(tabs.size())) {
        return false;
    }
    store_.selectTab(tabs[static_cast<std::size_t>(next)]);
    return true;
}

void MemoOverlayView::prepareForTermination()
{
    // Uses the default one-second limit for the page's answer.
    editor_->coordinator().readBackSelectedTabAndSave();
}

void MemoOverlayView::on_unmap()
{
    // The base class unmaps first, then the pending save is flushed.
    Gtk::EventBox::on_unmap();
    // Leaving the screen (hidden, or the window slid away): a change still
    // waiting for its debounced save is written now.
    if (store_.hasPendingSave()) {
        store_.saveNow();
    }
}
