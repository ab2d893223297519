#include "Features/ClipboardPanel/ClipboardPanelTabView.h"

#include "Platform/GdkScrollInput.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <gdkmm/frameclock.h>
#include <gtkmm/container.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/gesturemultipress.h>

#include "Core/DropShelf/ClipboardDropItemProviderResolver.h"
#include "Core/Support/ReadingTime.h"
#include "Shared/Views/Drawing.h"
#include "Shared/Views/FrameAnimation.h"
#include "Shared/Views/PressOwningDragSurface.h"

namespace {

// How long the slides and fades take, in seconds.
constexpr double tabChangeSeconds = 0.16;
constexpr double pageSlideSeconds = 0.18;
constexpr double dropTargetSeconds = 0.12;
constexpr unsigned toastFadeMilliseconds = 160;

// A layout of the text in the widget's font at `pixels` with `weight`.
Glib::RefPtr<Pango::Layout> makeLayout(Gtk::Widget& widget, const Glib::ustring& text, int pixels, Pango::Weight weight)
{
    auto layout = widget.create_pango_layout("");
    Pango::FontDescription font = widget.get_style_context()->get_font(widget.get_style_context()->get_state());
    font.set_absolute_size(pixels * PANGO_SCALE);
    font.set_weight(weight);
    layout->set_font_description(font);
    // Set as plain text: no markup is ever read from it.
    layout->set_text(text);
    return layout;
}

}  // namespace

// --- tabs and rules ---------------------------------------------------------------

namespace ClipboardPanelTabs {

int pageIndex(ClipboardPanelTab tab)
{
    return static_cast<int>(tab);
}

ClipboardPanelTab next(ClipboardPanelTab tab)
{
    return tab == ClipboardPanelTab::registered ? ClipboardPanelTab::history : ClipboardPanelTab::drop;
}

ClipboardPanelTab previous(ClipboardPanelTab tab)
{
    return tab == ClipboardPanelTab::drop ? ClipboardPanelTab::history : ClipboardPanelTab::registered;
}

}  // namespace ClipboardPanelTabs

namespace ClipboardPanelPageDrag {

bool followsDrag(double dx, double dy)
{
    return std::abs(dx) > 1.2 * std::abs(dy);
}

double constrainedPageDragOffset(ClipboardPanelTab tab, double dx)
{
    switch (tab) {
    case ClipboardPanelTab::registered: return dx < 0 ? dx : dx * rubberBand;
    case ClipboardPanelTab::history: return dx;
    case ClipboardPanelTab::drop: return dx > 0 ? dx : dx * rubberBand;
    }
    return dx;
}

std::optional<SwipeDirection> releaseDirection(double dx, double dy)
{
    if (!(std::abs(dx) > 1.4 * std::abs(dy))) {
        return std::nullopt;
    }
    if (dx < -releaseDistance) {
        return SwipeDirection::next;
    }
    if (dx > releaseDistance) {
        return SwipeDirection::previous;
    }
    return std::nullopt;
}

}  // namespace ClipboardPanelPageDrag

// --- the segmented bar ----------------------------------------------------------

// One button per tab in a rounded tray; the selected one on a darker chip
// that slides to the button clicked.
class ClipboardPanelTabView::SegmentedTabs : public Gtk::DrawingArea {
public:
    static constexpr int padding = 3;
    static constexpr int spacing = 4;
    static constexpr int buttonHeight = 28;

    explicit SegmentedTabs(std::function<void(ClipboardPanelTab)> onSelect)
        : onSelect_(std::move(onSelect)), highlight_(*this, [this] { queue_draw(); })
    {
        get_style_context()->add_class("clipboard-panel-segmented-tabs");
        set_hexpand(true);
        add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
        press_ = Gtk::GestureMultiPress::create(*this);
        press_->set_button(GDK_BUTTON_PRIMARY);
        press_->signal_released().connect([this](int, double x, double) {
            if (const auto tab = tabAt(x)) {
                onSelect_(*tab);
            }
        });
    }

    void setSelected(ClipboardPanelTab tab, double seconds)
    {
        selected_ = tab;
        highlight_.slide(ClipboardPanelTabs::pageIndex(tab), seconds);
        queue_draw();
    }

    // The button under x, in the widget's coordinates; the gaps and the
    // tray's padding go to the nearest button, so the whole bar takes clicks.
    std::optional<ClipboardPanelTab> tabAt(double x) const
    {
        if (x < 0 || x >= get_allocated_width()) {
            return std::nullopt;
        }
        const double step = buttonWidth() + spacing;
        const int index = step > 0 ? int(std::floor((x - padding + spacing / 2.0) / step)) : 0;
        return ClipboardPanelTabs::all[std::size_t(std::clamp(index, 0, 2))];
    }

    // The centre of the button, for tests that click it.
    double buttonCenterX(ClipboardPanelTab tab) const
    {
        return buttonLeft(ClipboardPanelTabs::pageIndex(tab)) + buttonWidth() / 2;
    }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
    void get_preferred_width_vfunc(int& minimum, int& natural) const override
    {
        minimum = 3 * 48 + 2 * spacing + 2 * padding;
        natural = minimum;
    }
    void get_preferred_height_vfunc(int& minimum, int& natural) const override
    {
        minimum = natural = buttonHeight + 2 * padding;
    }

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override
    {
        const auto context = get_style_context();
        const Gdk::RGBA primary = context->get_color(context->get_state());
        const double width = get_allocated_width();
        const double height = get_allocated_height();

        Drawing::roundedRectangle(cr, 0, 0, width, height, 9);
        Drawing::setSourceColor(cr, primary, 0.045);
        cr->fill();

        const double chipLeft = padding + highlight_.value() * (buttonWidth() + spacing);
        Drawing::roundedRectangle(cr, chipLeft, padding, buttonWidth(), buttonHeight, 7);
        Drawing::setSourceColor(cr, primary, 0.09);
        cr->fill();

        for (const ClipboardPanelTab tab : ClipboardPanelTabs::all) {
            auto layout = makeLayout(*this, ClipboardPanelTabs::title(tab), 12, Pango::WEIGHT_SEMIBOLD);
            int textWidth = 0;
            int textHeight = 0;
            layout->get_pixel_size(textWidth, textHeight);
            const double left = buttonLeft(ClipboardPanelTabs::pageIndex(tab));
            Drawing::setSourceColor(cr, primary, tab == selected_ ? 1.0 : 0.55);
            cr->move_to(left + (buttonWidth() - textWidth) / 2, padding + (buttonHeight - textHeight) / 2.0);
            layout->show_in_cairo_context(cr);
        }
        return true;
    }

private:
    double buttonWidth() const { return std::max(0.0, (get_allocated_width() - 2.0 * padding - 2.0 * spacing) / 3.0); }
    double buttonLeft(int index) const { return padding + index * (buttonWidth() + spacing); }

    std::function<void(ClipboardPanelTab)> onSelect_;
    ClipboardPanelTab selected_ = ClipboardPanelTab::registered;
    FrameAnimation highlight_;
    Glib::RefPtr<Gtk::GestureMultiPress> press_;
};

// --- the page area ----------------------------------------------------------------

// The three pages side by side, each as large as the area, in a window of its
// own that clips them: only the selected page shows, or two while the pages
// slide or follow a drag.
class ClipboardPanelTabView::PageStrip : public Gtk::Container {
public:
    PageStrip() : position_(*this, [this] { queue_allocate(); })
    {
        set_has_window(true);
        set_hexpand(true);
        set_vexpand(true);
        get_style_context()->add_class("clipboard-panel-pages");
    }

    ~PageStrip() override
    {
        // The pages are managed: they go with their parent. When GTK destroyed
        // the strip first, it has taken them away already.
        if (gobj() == nullptr) {
            return;
        }
        for (Gtk::Widget* page : std::vector<Gtk::Widget*>(pages_)) {
            page->unparent();
        }
    }

    void addPage(Gtk::Widget& page)
    {
        pages_.push_back(&page);
        page.set_parent(*this);
    }

    double dragOffset() const { return dragOffset_; }
    void setDragOffset(double offset)
    {
        dragOffset_ = offset;
        queue_allocate();
    }

    // The pages' left edge now, relative to the area.
    double drawnOffset() const { return dragOffset_ - position_.value() * get_allocated_width(); }
    bool isAnimating() const { return position_.isRunning(); }

    // Slides from where the pages are drawn now (the drag offset included,
    // which goes back to 0) to the page `index`.
    void slideTo(int index, double seconds)
    {
        const double width = get_allocated_width();
        if (dragOffset_ != 0 && width > 0) {
            position_.jump(position_.value() - dragOffset_ / width);
        }
        dragOffset_ = 0;
        position_.slide(index, seconds);
        queue_allocate();
    }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }

    void get_preferred_width_vfunc(int& minimum, int& natural) const override
    {
        largestPageSize(&Gtk::Widget::get_preferred_width, minimum, natural);
    }

    void get_preferred_height_vfunc(int& minimum, int& natural) const override
    {
        largestPageSize(&Gtk::Widget::get_preferred_height, minimum, natural);
    }

    void on_size_allocate(Gtk::Allocation& allocation) override
    {
        set_allocation(allocation);
        if (get_realized()) {
            get_window()->move_resize(allocation.get_x(), allocation.get_y(), allocation.get_width(),
                                      allocation.get_height());
        }
        const int width = allocation.get_width();
        const int height = allocation.get_height();
        const double left = drawnOffset();
        for (std::size_t index = 0; index < pages_.size(); ++index) {
            // Relative to the area's own window, which clips them.
            Gtk::Allocation pageAllocation(int(std::lround(left + double(index) * width)), 0, width, height);
            pages_[index]->size_allocate(pageAllocation);
        }
        // GTK adds each page's clip, which is in the strip's own window, to
        // the strip's clip, which is in its parent's: the neighbours would
        // count as drawn beside the strip. The strip covers its own area only.
        set_clip(allocation);
    }

    // GTK 3 paints every client-side window through its toplevel, clipped by
    // the widgets' clips, not by the windows: the pages outside the area
    // would be drawn into the panel's padding around it.
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override
    {
        cr->save();
        cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
        cr->clip();
        Gtk::Container::on_draw(cr);
        cr->restore();
        return true;
    }

    void on_realize() override
    {
        set_realized();
        const Gtk::Allocation allocation = get_allocation();
        GdkWindowAttr attributes{};
        attributes.x = allocation.get_x();
        attributes.y = allocation.get_y();
        attributes.width = allocation.get_width();
        attributes.height = allocation.get_height();
        attributes.window_type = GDK_WINDOW_CHILD;
        attributes.wclass = GDK_INPUT_OUTPUT;
        attributes.visual = gtk_widget_get_visual(GTK_WIDGET(gobj()));
        attributes.event_mask = int(get_events()) | GDK_EXPOSURE_MASK | GDK_BUTTON_PRESS_MASK |
                                GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                GDK_SMOOTH_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_TOUCH_MASK;
        window_ = Gdk::Window::create(get_parent_window(), &attributes, GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
        set_window(window_);
        register_window(window_);
    }

    void on_unrealize() override
    {
        // GTK unregisters and destroys the widget's window itself.
        window_.reset();
        Gtk::Container::on_unrealize();
    }

    void on_unmap() override
    {
        position_.finish();
        Gtk::Container::on_unmap();
    }

    void forall_vfunc(gboolean, GtkCallback callback, gpointer data) override
    {
        for (Gtk::Widget* page : std::vector<Gtk::Widget*>(pages_)) {
            callback(page->gobj(), data);
        }
    }

    void on_add(Gtk::Widget* page) override { addPage(*page); }

    void on_remove(Gtk::Widget* page) override
    {
        const auto found = std::ranges::find(pages_, page);
        if (found == pages_.end()) {
            return;
        }
        const bool wasVisible = page->get_visible();
        page->unparent();
        pages_.erase(found);
        if (wasVisible) {
            queue_resize();
        }
    }

    GType child_type_vfunc() const override { return Gtk::Widget::get_type(); }

private:
    // The largest of the pages' sizes along one direction: every page gets
    // the whole area.
    void largestPageSize(void (Gtk::Widget::*pageSize)(int&, int&) const, int& minimum, int& natural) const
    {
        minimum = natural = 0;
        for (Gtk::Widget* page : pages_) {
            int pageMinimum = 0;
            int pageNatural = 0;
            (page->*pageSize)(pageMinimum, pageNatural);
            minimum = std::max(minimum, pageMinimum);
            natural = std::max(natural, pageNatural);
        }
    }

    std::vector<Gtk::Widget*> pages_;
    Glib::RefPtr<Gdk::Window> window_;
    double dragOffset_ = 0;
    FrameAnimation position_;  // in pages: 0, 1 or 2 at rest
};

// --- the toast ----------------------------------------------------------------------

// A short text on a rounded card with a soft shadow. The whole text shows:
// a line wider than the panel wraps, and the card grows for the lines.
class ClipboardPanelTabView::Toast : public Gtk::DrawingArea {
public:
    // The least height of the card: one line.
    static constexpr int height = 28;
    static constexpr int horizontalPadding = 12;
    static constexpr int verticalPadding = 6;
    // Room around the card for its shadow; the card's bottom edge is the
    // widget's, less `shadowBelow`.
    static constexpr int shadowSide = 10;
    static constexpr int shadowAbove = 6;
    static constexpr int shadowBelow = 8;

    Toast() { get_style_context()->add_class("clipboard-panel-toast"); }

    void setText(const std::string& text)
    {
        text_ = text;
        queue_resize();
        queue_draw();
    }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
    void get_preferred_width_vfunc(int& minimum, int& natural) const override
    {
        int textWidth = 0;
        int textHeight = 0;
        layout(-1)->get_pixel_size(textWidth, textHeight);
        // A text wider than the panel wraps, so the card may be narrower
        // than its longest line.
        natural = textWidth + 2 * horizontalPadding + 2 * shadowSide;
        minimum = std::min(natural, minimumTextWidth + 2 * horizontalPadding + 2 * shadowSide);
    }
    void get_preferred_height_vfunc(int& minimum, int& natural) const override
    {
        int minimumWidth = 0;
        int naturalWidth = 0;
        get_preferred_width_vfunc(minimumWidth, naturalWidth);
        get_preferred_height_for_width_vfunc(naturalWidth, minimum, natural);
    }
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override
    {
        minimum = natural = cardHeight(layout(textRoom(width))) + shadowAbove + shadowBelow;
    }

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override
    {
        const auto context = get_style_context();
        const Gdk::RGBA foreground = context->get_color(context->get_state());
        const Gdk::RGBA background =
            Drawing::themeColor(context, "theme_bg_color", Drawing::opaqueColor(0.97, 0.97, 0.97));
        const double cardWidth = get_allocated_width() - 2.0 * shadowSide;
        const double cardTop = shadowAbove;
        const double cardHeight = std::max(0, get_allocated_height() - shadowAbove - shadowBelow);

        // The shadow: black at 0.18 in all, spread over the blur and 4 down.
        for (int ring = 0; ring < 5; ++ring) {
            const double spread = 2.0 * ring;
            Drawing::roundedRectangle(cr, shadowSide - spread / 2, cardTop + 4 - spread / 2, cardWidth + spread,
                                      cardHeight + spread, 8 + spread / 2);
            cr->set_source_rgba(0, 0, 0, 0.18 / 5);
            cr->fill();
        }
        Drawing::roundedRectangle(cr, shadowSide, cardTop, cardWidth, cardHeight, 8);
        Drawing::setSourceColor(cr, background, 0.97);
        cr->fill();

        // Each line centred; a line wider than the card wraps.
        const int room = textRoom(get_allocated_width());
        auto text = layout(room);
        int textWidth = 0;
        int textHeight = 0;
        text->get_pixel_size(textWidth, textHeight);
        const double textLeft = shadowSide + (cardWidth - textWidth) / 2;
        Drawing::setSourceColor(cr, foreground, 1);
        cr->move_to(shadowSide + horizontalPadding, cardTop + (cardHeight - textHeight) / 2.0);
        text->show_in_cairo_context(cr);
        drawnText_ = DrawnToastText{.cardLeft = double(shadowSide),
                                    .cardRight = shadowSide + cardWidth,
                                    .textLeft = textLeft,
                                    .textRight = textLeft + textWidth,
                                    .isCut = text->is_ellipsized() || textWidth > room ||
                                             textHeight > cardHeight - 2 * verticalPadding,
                                    .lineCount = text->get_line_count(),
                                    .text = text_};
        return true;
    }

public:
    const std::optional<DrawnToastText>& drawnText() const { return drawnText_; }

private:
    // The narrowest the text may be made before the card stops shrinking.
    static constexpr int minimumTextWidth = 80;

    static int textRoom(int widgetWidth) { return std::max(1, widgetWidth - 2 * shadowSide - 2 * horizontalPadding); }
    static int cardHeight(const Glib::RefPtr<Pango::Layout>& text)
    {
        int textWidth = 0;
        int textHeight = 0;
        text->get_pixel_size(textWidth, textHeight);
        return std::max(height, textHeight + 2 * verticalPadding);
    }

    // The text laid out in lines no wider than `room` pixels (unbounded for
    // a negative room), each centred.
    Glib::RefPtr<Pango::Layout> layout(int room) const
    {
        auto text = makeLayout(const_cast<Toast&>(*this), text_, 12, Pango::WEIGHT_MEDIUM);
        if (room >= 0) {
            text->set_width(room * PANGO_SCALE);
            text->set_wrap(Pango::WRAP_WORD_CHAR);
        }
        text->set_alignment(Pango::ALIGN_CENTER);
        return text;
    }

    std::string text_;
    std::optional<DrawnToastText> drawnText_;
};

// --- the view -------------------------------------------------------------------------

std::optional<ClipboardPanelTabView::DrawnToastText> ClipboardPanelTabView::drawnToastText() const
{
    return toast_ ? toast_->drawnText() : std::nullopt;
}

ClipboardPanelTabView::ClipboardPanelTabView(Environment environment)
    : store_(*environment.store),
      clock_(*environment.clock),
      column_(Gtk::ORIENTATION_VERTICAL, 10),
      swipe_(SwipeRules::clipboardPanel, clock_),
      scrollGestures_(clock_, [this](const Platform::ScrollGestureEvent& event) { handleScrollGesture(event); })
{
    get_style_context()->add_class("clipboard-panel-tab-view");
    set_hexpand(true);
    set_vexpand(true);

    segmentedTabs_ = Gtk::make_managed<SegmentedTabs>([this](ClipboardPanelTab tab) { selectTab(tab); });
    column_.pack_start(*segmentedTabs_, Gtk::PACK_SHRINK);

    pageStrip_ = Gtk::make_managed<PageStrip>();
    const auto onCopied = [this] { showToast(copiedToastText); };
    pages_[0] = environment.makeRegisteredPage(onCopied);
    pages_[1] = environment.makeHistoryPage(onCopied);
    dropPage_ = environment.makeDropPage();
    pages_[2] = dropPage_.widget;
    for (Gtk::Widget* page : pages_) {
        pageStrip_->addPage(*page);
    }
    column_.pack_start(*pageStrip_, Gtk::PACK_EXPAND_WIDGET);
    add(column_);

    // The page drag sees the pointer before the rows do; once it is
    // recognised it claims the pointer, and the rows' own gestures end.
    pageDrag_ = Gtk::GestureDrag::create(*pageStrip_);
    pageDrag_->set_propagation_phase(Gtk::PHASE_CAPTURE);
    pageDrag_->set_button(GDK_BUTTON_PRIMARY);
    pageDrag_->signal_drag_begin().connect(sigc::mem_fun(*this, &ClipboardPanelTabView::onPageDragBegin));
    pageDrag_->signal_drag_update().connect(sigc::mem_fun(*this, &ClipboardPanelTabView::onPageDragUpdate));
    pageDrag_->signal_drag_end().connect(sigc::mem_fun(*this, &ClipboardPanelTabView::onPageDragEnd));
    pageDrag_->signal_cancel().connect(sigc::mem_fun(*this, &ClipboardPanelTabView::onPageDragCancel));
    // A row that starts a drag-out of its own takes the pointer away, and the
    // release never comes here: a grab that starts or ends while the page
    // drag still waits for its release ends it, so the next press starts
    // afresh.
    pageStrip_->signal_grab_notify().connect([this](bool) {
        if (pageDrag_->is_active()) {
            pageDrag_->reset();
        }
    });

    toast_ = Gtk::make_managed<Toast>();
    toastRevealer_.add(*toast_);
    toastRevealer_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
    toastRevealer_.set_transition_duration(toastFadeMilliseconds);
    toastRevealer_.set_halign(Gtk::ALIGN_CENTER);
    toastRevealer_.set_valign(Gtk::ALIGN_END);
    toastRevealer_.set_reveal_child(false);
    add_overlay(toastRevealer_);
    signal_get_child_position().connect(sigc::mem_fun(*this, &ClipboardPanelTabView::placeToast), false);
    // Clicks next to and on the toast reach the pages below.
    set_overlay_pass_through(toastRevealer_, true);

    // GTK 3 gives only event controllers a capture phase, and its scroll
    // controller consumes the events it sees. The widget's captured-event
    // handler, the hook GTK's own widgets use (kept under this key), sees each
    // scroll event on its way down to the pages and lets it go on.
    g_object_set_data(G_OBJECT(gobj()), "quorvelai-clipboard-panel-tab-view", this);
    g_object_set_data(G_OBJECT(gobj()), "captured-event-handler", reinterpret_cast<gpointer>(&capturedEvent));

    dropTarget_ =
        std::make_unique<Platform::DropTarget>(*this, ClipboardDropItemProviderResolver::acceptedTypeIdentifiers());
    dropTarget_->signalTargetedChanged().connect(sigc::mem_fun(*this, &ClipboardPanelTabView::setDropTargeted));
    dropTarget_->signalDrop().connect(sigc::mem_fun(*this, &ClipboardPanelTabView::didDrop));

    dropErrorConnection_ = store_.signalDropErrorMessageChanged().connect(
        sigc::mem_fun(*this, &ClipboardPanelTabView::didChangeDropErrorMessage));
    dropNoticeConnection_ = store_.signalDropNotice().connect(sigc::mem_fun(*this, &ClipboardPanelTabView::showToast));

    show_all_children();
    toastRevealer_.show();
}

ClipboardPanelTabView::~ClipboardPanelTabView()
{
    dropErrorConnection_.disconnect();
    dropNoticeConnection_.disconnect();
    dropTarget_.reset();
    if (gobj() != nullptr) {
        g_object_set_data(G_OBJECT(gobj()), "captured-event-handler", nullptr);
        g_object_set_data(G_OBJECT(gobj()), "quorvelai-clipboard-panel-tab-view", nullptr);
    }
}

Gtk::Widget& ClipboardPanelTabView::segmentedTabs()
{
    return *segmentedTabs_;
}

Gtk::Widget& ClipboardPanelTabView::pageArea()
{
    return *pageStrip_;
}

Gtk::Widget& ClipboardPanelTabView::page(ClipboardPanelTab tab)
{
    return *pages_[ClipboardPanelTabs::pageIndex(tab)];
}

double ClipboardPanelTabView::pagesOffset() const
{
    return pageStrip_->drawnOffset();
}

bool ClipboardPanelTabView::isAnimatingPages() const
{
    return pageStrip_->isAnimating();
}

void ClipboardPanelTabView::setSelectedTab(ClipboardPanelTab tab, double animationSeconds)
{
    selectedTab_ = tab;
    segmentedTabs_->setSelected(tab, animationSeconds);
    pageStrip_->slideTo(ClipboardPanelTabs::pageIndex(tab), pageSlideSeconds);
}

void ClipboardPanelTabView::selectTab(ClipboardPanelTab tab)
{
    setSelectedTab(tab, tabChangeSeconds);
}

bool ClipboardPanelTabView::switchTab(SwipeDirection direction)
{
    const ClipboardPanelTab target = direction == SwipeDirection::next ? ClipboardPanelTabs::next(selectedTab_)
                                                                       : ClipboardPanelTabs::previous(selectedTab_);
    if (target == selectedTab_) {
        return false;
    }
    setSelectedTab(target, tabChangeSeconds);
    return true;
}

void ClipboardPanelTabView::switchToDropTab()
{
    setSelectedTab(ClipboardPanelTab::drop, tabChangeSeconds);
}

// --- drops ----------------------------------------------------------------------------

void ClipboardPanelTabView::setDropTargeted(bool targeted)
{
    if (isDropTargeted_ == targeted) {
        return;
    }
    isDropTargeted_ = targeted;
    dropPage_.setDropTargeted(targeted);
    // The shelf slides in as soon as a drag enters; leaving keeps it.
    if (targeted) {
        setSelectedTab(ClipboardPanelTab::drop, dropTargetSeconds);
    }
}

void ClipboardPanelTabView::didDrop(const Platform::DropSnapshot& snapshot)
{
    switchToDropTab();
    // The store outlives the panel; a drop already accepted still lands on
    // the shelf when the panel has gone meanwhile.
    sigc::slot<void(std::vector<ClipboardDroppedPayload>)> add =
        sigc::mem_fun(store_, &ClipboardPanelStore::addDropPayloads);
    ClipboardDropItemProviderResolver::resolveDropPayloads(
        snapshot, [add](std::vector<ClipboardDroppedPayload> payloads) { add(std::move(payloads)); });
}

// --- toast ----------------------------------------------------------------------------

void ClipboardPanelTabView::showToast(const std::string& text)
{
    toastHideTimer_.cancel();
    toastMessage_ = text;
    toast_->setText(text);
    toastRevealer_.set_reveal_child(true);
    // A text that takes longer to read than the usual time stays longer.
    toastHideTimer_ = clock_.schedule(ReadingTime::shownDuration(text, toastDuration), [this] { hideToast(); });
}

bool ClipboardPanelTabView::placeToast(Gtk::Widget* widget, Gdk::Rectangle& frame)
{
    if (widget != &toastRevealer_) {
        return false;
    }
    // Centred at the bottom, as wide as its text or the panel, and as high
    // as its lines at that width.
    int minimum = 0;
    int natural = 0;
    toastRevealer_.get_preferred_width(minimum, natural);
    const int width = std::max(minimum, std::min(natural, get_allocated_width()));
    int minimumHeight = 0;
    int naturalHeight = 0;
    toastRevealer_.get_preferred_height_for_width(width, minimumHeight, naturalHeight);
    const int height = std::min(naturalHeight, get_allocated_height());
    frame = Gdk::Rectangle((get_allocated_width() - width) / 2, get_allocated_height() - height, width, height);
    return true;
}

void ClipboardPanelTabView::hideToast()
{
    toastMessage_.reset();
    toastRevealer_.set_reveal_child(false);
}

void ClipboardPanelTabView::didChangeDropErrorMessage()
{
    const auto& message = store_.dropErrorMessage();
    if (message && !message->empty()) {
        showToast(*message);
    }
}

// --- page drag ------------------------------------------------------------------------

void ClipboardPanelTabView::onPageDragBegin(double, double)
{
    pageDragRecognised_ = false;
    pageDragClaimed_ = false;
    pageDragCancelled_ = false;
    // A press on an entry's drag surface is the entry's drag from its first
    // few points of travel in any direction, also when GTK reports the first
    // motion far away (a quick drag-out): the pages never follow it.
    const GdkEvent* press = gtk_gesture_get_last_event(GTK_GESTURE(pageDrag_->gobj()), nullptr);
    GtkWidget* target = press != nullptr ? gtk_get_event_widget(const_cast<GdkEvent*>(press)) : nullptr;
    pageDragLeftToDragSurface_ = target != nullptr && PressOwningDragSurface::owning(Glib::wrap(target)) != nullptr;
}

void ClipboardPanelTabView::onPageDragUpdate(double dx, double dy)
{
    if (pageDragCancelled_ || pageDragLeftToDragSurface_) {
        return;
    }
    if (!pageDragRecognised_) {
        if (std::hypot(dx, dy) < ClipboardPanelPageDrag::minimumDistance) {
            return;
        }
        pageDragRecognised_ = true;
    }
    if (!ClipboardPanelPageDrag::followsDrag(dx, dy)) {
        return;  // mostly vertical: the pages keep their last offset
    }
    if (!pageDragClaimed_) {
        pageDragClaimed_ = true;
        pageDrag_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
    }
    pageDragOffset_ = ClipboardPanelPageDrag::constrainedPageDragOffset(selectedTab_, dx);
    pageStrip_->setDragOffset(pageDragOffset_);
}

void ClipboardPanelTabView::onPageDragEnd(double dx, double dy)
{
    const bool recognised = pageDragRecognised_ && !pageDragCancelled_ && !pageDragLeftToDragSurface_;
    endPageDrag();
    if (!recognised) {
        return;
    }
    if (const auto direction = ClipboardPanelPageDrag::releaseDirection(dx, dy)) {
        switchTab(*direction);
    }
}

void ClipboardPanelTabView::onPageDragCancel(GdkEventSequence*)
{
    // Another gesture took the pointer (a row's own drag): nothing changes.
    pageDragCancelled_ = true;
    endPageDrag();
}

void ClipboardPanelTabView::endPageDrag()
{
    pageDragRecognised_ = false;
    pageDragClaimed_ = false;
    if (pageDragOffset_ != 0 || pageStrip_->dragOffset() != 0) {
        pageDragOffset_ = 0;
        pageStrip_->slideTo(ClipboardPanelTabs::pageIndex(selectedTab_), pageSlideSeconds);
    }
}

// --- trackpad swipe ----------------------------------------------------------------------

gboolean ClipboardPanelTabView::capturedEvent(GtkWidget* widget, GdkEvent* event)
{
    auto* view =
        static_cast<ClipboardPanelTabView*>(g_object_get_data(G_OBJECT(widget), "quorvelai-clipboard-panel-tab-view"));
    if (view != nullptr && event != nullptr && event->type == GDK_SCROLL) {
        view->handleScroll(event->scroll);
    }
    return FALSE;  // the pages still scroll
}

void ClipboardPanelTabView::handleScroll(const GdkEventScroll& event)
{
    Platform::feedScrollEvent(scrollGestures_, event, clock_.now());
}

void ClipboardPanelTabView::handleScrollGesture(const Platform::ScrollGestureEvent& event)
{
    const auto attempt = swipe_.handle(event);
    if (!attempt) {
        return;
    }
    const bool changed = switchTab(attempt->direction);
    swipe_.finishAttempt(*attempt, changed ? SwipeAttemptOutcome::switched : SwipeAttemptOutcome::notSwitched);
}
