/*
 * Hosts the annotation canvas: a drawing area inside an overlay that paints the controller's
 * document state and turns GTK pointer, scroll, key and crossing events into controller calls. The
 * controller calls back through hooks installed in the constructor (redraw, beep, pointerLocation
 * and the text editor's open, close, text, shownText and place). The view keeps the GTK side and
 * the controller the editing rules. Each repaint request compares the current scene with the one
 * recorded at the previous request and queues only the changed areas, or the whole area when there
 * is no earlier scene or no area list. The inline text editor is a text view laid over the canvas,
 * placed from the controller's frame and styled by CSS rebuilt on each placement.
 */
#include "Features/ImageAnnotation/ImageAnnotationCanvasView.h"

#include <cmath>
#include <locale>
#include <sstream>

#include <gdk/gdkkeysyms.h>
#include <gdkmm/cursor.h>
#include <gdkmm/seat.h>
#include <gtkmm/tooltip.h>

#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"
#include "Platform/PangoTextMetrics.h"
#include "Shared/Views/Drawing.h"

namespace {

// The system grey behind the text being typed.
constexpr const char* editorBackground = "rgba(142, 142, 147, 0.14)";

ImageAnnotationCanvasModifiers modifiersOf(guint state)
{
    // Only Shift, Control and Alt (GDK's MOD1) are read; button masks and other bits in the state
    // are ignored.
    return {.shift = (state & GDK_SHIFT_MASK) != 0,
            .control = (state & GDK_CONTROL_MASK) != 0,
            .alt = (state & GDK_MOD1_MASK) != 0};
}

ImageAnnotationCanvasKey keyOf(guint keyval)
{
    // The keyval is lowered first so that Shift+C or Caps Lock still map to c and v. Keypad Delete
    // and keypad 0 share the cases of their main-keyboard keys, and every other key becomes other.
    switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_BackSpace: return ImageAnnotationCanvasKey::backspace;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return ImageAnnotationCanvasKey::deleteForward;
    case GDK_KEY_Escape: return ImageAnnotationCanvasKey::escape;
    case GDK_KEY_c: return ImageAnnotationCanvasKey::c;
    case GDK_KEY_v: return ImageAnnotationCanvasKey::v;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: return ImageAnnotationCanvasKey::zero;
    default: return ImageAnnotationCanvasKey::other;
    }
}

std::string cssColor(const Platform::Color& color)
{
    std::ostringstream css;
    // The classic locale keeps the alpha's decimal point a dot and leaves digits ungrouped
    // whatever the user's locale. Example: green 0.5 gives lround(127.5) = 128, and alpha 0.5 is
    // printed as 0.5.
    css.imbue(std::locale::classic());
    css << "rgba(" << std::lround(color.red * 255) << ", " << std::lround(color.green * 255) << ", "
        << std::lround(color.blue * 255) << ", " << color.alpha << ")";
    return css.str();
}

void addRect(const Cairo::RefPtr<Cairo::Context>& cr, const ImageAnnotationRect& r)
{
    cr->rectangle(r.x, r.y, r.width, r.height);
}

// A handle: filled with the window background, outlined in the accent colour.
void paintHandle(const Cairo::RefPtr<Cairo::Context>& cr, const std::function<void()>& addPath, double lineWidth,
                 const Gdk::RGBA& accent, const Gdk::RGBA& background)
{
    // The path is built once, filled with fill_preserve and then stroked, so the fill and the
    // outline share one shape and the outline lies on top.
    addPath();
    Drawing::setSourceColor(cr, background, 1);
    cr->fill_preserve();
    Drawing::setSourceColor(cr, accent, 1);
    cr->set_line_width(lineWidth);
    cr->stroke();
}

}  // namespace

std::function<void()>& ImageAnnotationCanvasView::beepHook()
{
    // A function-local static: one hook shared by every canvas and created on first use. Assigning
    // through the returned reference changes the beep for all canvases, and an empty function
    // silences it.
    static std::function<void()> hook = [] { gdk_display_beep(gdk_display_get_default()); };
    return hook;
}

ImageAnnotationCanvasView::ImageAnnotationCanvasView(ImageAnnotationDocument& document,
                                                     const Platform::PangoTextMetrics& text)
    : controller_(document), text_(text), textStyle_(Gtk::CssProvider::create())
{
    // Focusable so that onKeyPress receives keys. The tooltip starts enabled so that
    // onQueryTooltip can show the zoom keys until retireZoomKeysHelpIfShown turns it off.
    area_.set_can_focus(true);
    area_.set_has_tooltip(true);
    area_.signal_query_tooltip().connect(sigc::mem_fun(*this, &ImageAnnotationCanvasView::onQueryTooltip));
    // The drawing area gets none of these events unless it asks. Without the crossing masks the
    // cursor would not change on enter and leave, and without SMOOTH_SCROLL the onScroll handler
    // would see only discrete steps.
    area_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK | Gdk::SCROLL_MASK |
                     Gdk::SMOOTH_SCROLL_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::KEY_PRESS_MASK);
    area_.signal_draw().connect(sigc::mem_fun(*this, &ImageAnnotationCanvasView::onDraw));
    area_.signal_button_press_event().connect(sigc::mem_fun(*this, &ImageAnnotationCanvasView::onButtonPress));
    area_.signal_motion_notify_event().connect(sigc::mem_fun(*this, &ImageAnnotationCanvasView::onMotion));
    area_.signal_button_release_event().connect(sigc::mem_fun(*this, &ImageAnnotationCanvasView::onButtonRelease));
    area_.signal_scroll_event().connect(sigc::mem_fun(*this, &ImageAnnotationCanvasView::onScroll));
    area_.signal_key_press_event().connect(sigc::mem_fun(*this, &ImageAnnotationCanvasView::onKeyPress));
    // Entering sets the cursor for that point at once, before any motion arrives; returning false
    // leaves the event to other handlers.
    area_.signal_enter_notify_event().connect([this](GdkEventCrossing* event) {
        updateCursor(ImageAnnotationPoint{event->x, event->y});
        return false;
    });
    // Leaving ends the zoom tooltip if it was shown and restores the default cursor, since nullopt
    // never yields a crosshair.
    area_.signal_leave_notify_event().connect([this](GdkEventCrossing*) {
        retireZoomKeysHelpIfShown();
        updateCursor(std::nullopt);
        return false;
    });
    // When the pointer grab is broken, the drag's release may never reach this widget, so the
    // gesture is cancelled.
    area_.signal_grab_broken_event().connect([this](GdkEventGrabBroken*) {
        controller_.pointerCancelled();
        return false;
    });
    // Shown, the canvas takes the keyboard, as a press on it does.
    area_.signal_map().connect([this] { area_.grab_focus(); });
    // The scaled picture and the recorded scene are dropped, so the first repaint after realizing
    // again has no earlier scene and queues a full redraw.
    area_.signal_unrealize().connect([this] {
        picture_.reset();
        requestedScene_.reset();
    });
    // Each allocation passes the view's size to the controller, whose imageRect and layout depend
    // on it.
    area_.signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
        controller_.setViewSize(allocation.get_width(), allocation.get_height());
    });
    add(area_);
    area_.show();

    // The hooks capture this and are set before installTextEditor and connectDocument, so any
    // callback those set off already reaches the view.
    controller_.redraw = [this] { repaintChanges(); };
    // The hook is read at each beep, so a replacement assigned later still takes effect, and an
    // empty hook makes the beep silent.
    controller_.beep = [] {
        if (beepHook()) {
            beepHook()();
        }
    };
    controller_.pointerLocation = [this] { return pointerLocation(); };
    installTextEditor();
    connectDocument(document);
}

ImageAnnotationCanvasView::~ImageAnnotationCanvasView()
{
    textChanged_.disconnect();
}

void ImageAnnotationCanvasView::connectDocument(ImageAnnotationDocument& document)
{
    // The document may outlive the view: the connections go with it.
    const auto redraw = sigc::track_obj([this] { repaintChanges(); }, *this);
    // Changes to annotations, selection and base image need only a repaint; repaintChanges works
    // out for itself which areas changed.
    document.signalAnnotationsChanged().connect(redraw);
    document.signalSelectedAnnotationIDChanged().connect(redraw);
    document.signalBaseImageChanged().connect(redraw);
    // A tool change can also switch the cursor between crosshair and default, so the cursor is
    // recomputed at the pointer's current position. That position is nullopt when there is no
    // window or pointer.
    document.signalSelectedToolChanged().connect(sigc::track_obj(
        [this] {
            repaintChanges();
            updateCursor(pointerLocation());
        },
        *this));
}

void ImageAnnotationCanvasView::repaintChanges()
{
    // Whatever is queued now is painted from the state at drawing time, so
    // the screen shows the newest scene wherever any request touched it.
    auto scene = ImageAnnotationCanvasDamage::scene(controller_, text_);
    // With no scene recorded yet (the first request, or the first after unrealize), or when
    // changedAreas returns no list, the whole area is queued instead.
    const auto areas =
        requestedScene_ ? ImageAnnotationCanvasDamage::changedAreas(*requestedScene_, scene) : std::nullopt;
    if (areas) {
        for (const auto& area : *areas) {
            area_.queue_draw_area(area.x, area.y, area.width, area.height);
        }
    } else {
        area_.queue_draw();
    }
    // The new scene becomes the baseline for the next comparison even when nothing was queued.
    requestedScene_ = std::move(scene);
}

// Inline text editor.

void ImageAnnotationCanvasView::installTextEditor()
{
    // No wrapping, so the editor's width comes from the controller's frame rather than from text
    // flowing inside it. Tab is refused so that it moves the focus out, and the focus-out handler
    // then commits the text.
    textView_.set_wrap_mode(Gtk::WRAP_NONE);
    textView_.set_accepts_tab(false);
    textView_.set_left_margin(4);
    textView_.set_right_margin(4);
    textView_.set_top_margin(3);
    textView_.set_bottom_margin(3);
    // Application priority lets the CSS rebuilt in placeTextEditor override the theme's textview
    // style.
    textView_.get_style_context()->add_provider(textStyle_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The false argument connects this ahead of the default handler, so Escape is seen before the
    // text view acts on the key.
    textView_.signal_key_press_event().connect(sigc::mem_fun(*this, &ImageAnnotationCanvasView::onTextEditorKeyPress),
                                               false);
    // Any loss of focus commits the text, whether it comes from a press on the canvas, Tab or
    // another widget.
    textView_.signal_focus_out_event().connect([this](GdkEventFocus*) {
        controller_.commitTextEditing();
        return false;
    });
    // The connection is kept so that openTextEditor can block it while it loads the initial text.
    textChanged_ = textView_.get_buffer()->signal_changed().connect([this] { controller_.textChanged(); });
    // The text view draws a composition itself (underlined, with its cursor)
    // but only inside the frame it is given: the frame grows with it.
    g_signal_connect(textView_.gobj(), "preedit-changed", G_CALLBACK(&ImageAnnotationCanvasView::onPreeditChanged),
                     this);
    // no_show_all keeps the editor hidden when an ancestor calls show_all; only openTextEditor
    // shows it.
    textView_.set_no_show_all(true);
    add_overlay(textView_);
    // Connected ahead of the default handler so that placeOverlayChild sets the editor's
    // allocation; it returns false for other children and leaves them to the overlay.
    signal_get_child_position().connect(sigc::mem_fun(*this, &ImageAnnotationCanvasView::placeOverlayChild), false);

    controller_.textEditor.open = [this](const std::string& text) { openTextEditor(text); };
    controller_.textEditor.close = [this] { closeTextEditor(); };
    controller_.textEditor.text = [this] { return std::string(textView_.get_buffer()->get_text()); };
    // The preedit is spliced in at the insert cursor, so the controller measures what is on
    // screen: committed text plus the composition. The text hook returns only the buffer.
    controller_.textEditor.shownText = [this] {
        const auto buffer = textView_.get_buffer();
        const auto cursor = buffer->get_insert()->get_iter();
        return std::string(buffer->get_text(buffer->begin(), cursor)) + preedit_ +
               std::string(buffer->get_text(cursor, buffer->end()));
    };
    controller_.textEditor.place = [this] { placeTextEditor(); };
}

void ImageAnnotationCanvasView::onPreeditChanged(GtkTextView*, const char* preedit, gpointer self)
{
    // A plain GObject callback whose user data is the view given at connection time. A null
    // preedit counts as an empty composition, and the controller is told so that it can refit the
    // frame.
    auto* view = static_cast<ImageAnnotationCanvasView*>(self);
    view->preedit_ = preedit != nullptr ? preedit : "";
    view->controller_.textChanged();
}

void ImageAnnotationCanvasView::openTextEditor(const std::string& text)
{
    // Any composition left from an earlier edit is dropped before the new text is shown.
    preedit_.clear();
    {
        // Loading the initial text is not an edit, so the changed handler is blocked around it and
        // the controller is not notified.
        textChanged_.block();
        textView_.get_buffer()->set_text(text);
        textChanged_.unblock();
    }
    // The cursor goes to the end so that typing continues after the existing text.
    textView_.get_buffer()->place_cursor(textView_.get_buffer()->end());
    // Placing before showing means the CSS and frame are already set when the editor first
    // appears.
    placeTextEditor();
    textView_.show();
    textView_.grab_focus();
}

void ImageAnnotationCanvasView::closeTextEditor()
{
    // The keyboard comes back to the canvas unless another widget took it
    // (the focus leaving the editor is what commits it then).
    const bool editorHadFocus = textView_.is_focus();
    textView_.hide();
    if (editorHadFocus) {
        area_.grab_focus();
    }
}

void ImageAnnotationCanvasView::placeTextEditor()
{
    const auto style = controller_.textEditorStyle();
    // The text and the caret both take the annotation's stroke colour.
    const std::string color = cssColor(style.strokeColor);
    std::ostringstream css;
    css.imbue(std::locale::classic());
    // The whole stylesheet is rebuilt and reloaded on each call, and the classic locale prints a
    // fractional font size with a dot. The outer textview node stays transparent and only its text
    // node gets the grey.
    css << "textview { font-family: \"" << Platform::PangoTextMetrics::fontFamily << "\"; font-weight: bold; "
        << "font-size: " << controller_.textEditorFontSize() << "px; background-color: transparent; }\n"
        << "textview text { background-color: " << editorBackground << "; color: " << color
        << "; caret-color: " << color << "; }";
    textStyle_->load_from_data(css.str());
    // queue_resize makes the overlay ask placeOverlayChild again, so the editor takes the new
    // frame.
    queue_resize();
}

bool ImageAnnotationCanvasView::placeOverlayChild(Gtk::Widget* child, Gdk::Rectangle& allocation)
{
    const auto frame = controller_.textEditorFrame();
    if (child != &textView_ || !frame) {
        // Returning false lets the overlay place other children itself, and leaves the editor to
        // the default when the controller has no frame.
        return false;
    }
    // The frame is widened outward to whole pixels, with floor on the minimum edges and ceil on
    // the maximum ones. Example: x from 10.4 to 50.2 gives left 10 and width 51 - 10 = 41.
    const int left = static_cast<int>(std::floor(frame->minX()));
    const int top = static_cast<int>(std::floor(frame->minY()));
    allocation = Gdk::Rectangle(left, top, static_cast<int>(std::ceil(frame->maxX())) - left,
                                static_cast<int>(std::ceil(frame->maxY())) - top);
    return true;
}

bool ImageAnnotationCanvasView::onTextEditorKeyPress(GdkEventKey* event)
{
    // Only Escape is handled here; returning false passes every other key on to the text view.
    if (event->keyval != GDK_KEY_Escape) {
        return false;
    }
    // An input method composing text takes its own Escape first.
    if (!textView_.im_context_filter_keypress(event)) {
        // With no composition to cancel, Escape discards the edit. The key is consumed either way,
        // so it never reaches the canvas.
        controller_.cancelTextEditing();
    }
    return true;
}

// Pointer, scroll and keys.

std::optional<ImageAnnotationPoint> ImageAnnotationCanvasView::pointerLocation() const
{
    // Without a realized window there is no position to ask for.
    const auto window = area_.get_window();
    if (!window) {
        return std::nullopt;
    }
    const auto seat = window->get_display()->get_default_seat();
    if (!seat || !seat->get_pointer()) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    Gdk::ModifierType mask;
    // The position is in the drawing area's window coordinates, the same space as event x and y;
    // the modifier mask is filled in but not read.
    window->get_device_position(seat->get_pointer(), x, y, mask);
    return ImageAnnotationPoint{static_cast<double>(x), static_cast<double>(y)};
}

void ImageAnnotationCanvasView::updateCursor(std::optional<ImageAnnotationPoint> viewPoint)
{
    const auto window = area_.get_window();
    if (!window) {
        return;
    }
    // A crosshair appears only when there is a point and the controller asks for one there; every
    // other case gets the default cursor.
    const bool crosshair = viewPoint && controller_.cursorAt(*viewPoint) == ImageAnnotationCanvasCursor::crosshair;
    window->set_cursor(Gdk::Cursor::create(window->get_display(), crosshair ? "crosshair" : "default"));
}

bool ImageAnnotationCanvasView::onButtonPress(GdkEventButton* event)
{
    // Other buttons return false so that the event propagates.
    if (event->button != GDK_BUTTON_PRIMARY) {
        return false;
    }
    // GTK reports the second and third presses of a quick series as events of their own.
    const int clickCount = event->type == GDK_3BUTTON_PRESS ? 3 : event->type == GDK_2BUTTON_PRESS ? 2 : 1;
    // The canvas takes the focus so keys go to it. When the text editor is open, this also moves
    // the focus out of it, which commits it.
    retireZoomKeysHelpIfShown();
    area_.grab_focus();
    // In GTK3 a double click delivers press, press, then 2BUTTON_PRESS, so the controller sees
    // click counts 1, 1 and 2.
    controller_.pointerPressed({event->x, event->y}, clickCount, modifiersOf(event->state));
    return true;
}

bool ImageAnnotationCanvasView::onQueryTooltip(int, int, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip)
{
    // Every query shows the same text and records that it was seen, which arms
    // retireZoomKeysHelpIfShown.
    tooltip->set_text(zoomKeysHelp);
    zoomKeysHelpShown_ = true;
    return true;
}

void ImageAnnotationCanvasView::retireZoomKeysHelpIfShown()
{
    // Nothing happens until the tooltip has been shown once. After it is switched off, no shown
    // code turns it back on.
    if (zoomKeysHelpShown_ && area_.get_has_tooltip()) {
        area_.set_has_tooltip(false);  // also hides it if it is up
    }
}

bool ImageAnnotationCanvasView::onMotion(GdkEventMotion* event)
{
    // Checked first so that a stale gesture is ended and this motion falls through to the cursor
    // update instead of dragging.
    if (controller_.isGestureInProgress() && !(event->state & GDK_BUTTON1_MASK)) {
        controller_.pointerCancelled();  // its release went elsewhere
    }
    if (controller_.isGestureInProgress()) {
        controller_.pointerDragged({event->x, event->y}, modifiersOf(event->state));
    } else {
        updateCursor(ImageAnnotationPoint{event->x, event->y});
    }
    return true;
}

bool ImageAnnotationCanvasView::onButtonRelease(GdkEventButton* event)
{
    if (event->button != GDK_BUTTON_PRIMARY) {
        return false;
    }
    // The cursor is refreshed after the release, once the gesture has ended.
    controller_.pointerReleased({event->x, event->y}, modifiersOf(event->state));
    updateCursor(ImageAnnotationPoint{event->x, event->y});
    return true;
}

bool ImageAnnotationCanvasView::onScroll(GdkEventScroll* event)
{
    double dx = 0;
    double dy = 0;
    // Discrete steps become unit deltas on one axis (up is -1 in y, left is -1 in x), while smooth
    // scrolls pass GTK's fractional deltas unchanged. Any other direction leaves both at 0.
    switch (event->direction) {
    case GDK_SCROLL_UP: dy = -1; break;
    case GDK_SCROLL_DOWN: dy = 1; break;
    case GDK_SCROLL_LEFT: dx = -1; break;
    case GDK_SCROLL_RIGHT: dx = 1; break;
    case GDK_SCROLL_SMOOTH:
        dx = event->delta_x;
        dy = event->delta_y;
        break;
    }
    // The controller's result decides whether the event stops here; false lets it propagate to
    // ancestors.
    return controller_.scroll({event->x, event->y}, dx, dy, modifiersOf(event->state));
}

bool ImageAnnotationCanvasView::onKeyPress(GdkEventKey* event)
{
    // Keys the controller does not handle return false, so GTK's own bindings and ancestors still
    // get them.
    return controller_.keyPressed(keyOf(event->keyval), modifiersOf(event->state));
}

// Draw pass.

bool ImageAnnotationCanvasView::onDraw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    // Theme colours are looked up on every draw, with fixed fallbacks. The whole area gets the
    // base colour, then the image rectangle gets the window background behind the picture.
    const auto controlBackground = Drawing::themeColor(area_, "theme_base_color", Drawing::opaqueColor(1, 1, 1));
    const auto windowBackground = Drawing::themeColor(area_, "theme_bg_color", Drawing::opaqueColor(0.93, 0.93, 0.93));
    const auto separator = Drawing::themeColor(area_, "borders", Drawing::opaqueColor(0.5, 0.5, 0.5));
    const auto accent = Drawing::accentColor(area_);
    Drawing::setSourceColor(cr, controlBackground, 1);
    cr->paint();

    auto& document = controller_.document();
    const auto imageRect = controller_.imageRect();
    const double scale = controller_.imageScale();
    addRect(cr, imageRect);
    Drawing::setSourceColor(cr, windowBackground, 1);
    cr->fill();

    // The picture clips itself to imageRect.
    cairo_t* target = cr->cobj();
    // picture_ keeps its scaled copy between draws and is given the whole allocation as the
    // visible bounds.
    picture_.draw(target, document.baseImage(), imageRect,
                  {0, 0, double(area_.get_allocated_width()), double(area_.get_allocated_height())});
    // save and restore limit the clip to the annotations, so the border and decoration drawn
    // afterwards can extend past imageRect.
    cr->save();
    addRect(cr, imageRect);
    cr->clip();
    ImageAnnotationRenderer::drawAnnotations(target, controller_.annotationsToDraw(), imageRect, scale,
                                             document.mosaicCache(), text_);
    // A draft drawn together with its kind is already among the annotations.
    const auto draft = controller_.draftAnnotation();
    // A draft drawn apart from its kind is painted last, above the stored annotations, and within
    // the same clip.
    if (draft && !ImageAnnotationKindDrawings::of(draft->kind).isDrawnTogether()) {
        ImageAnnotationRenderer::drawAnnotation(target, *draft, imageRect, scale, document.mosaicCache(), text_);
    }
    cr->restore();

    // The border is stroked after restore, so it is not clipped, in the separator colour at 35%
    // opacity; half of the 1-pixel line falls outside the image.
    addRect(cr, imageRect);
    Drawing::setSourceColor(cr, separator, 0.35);
    cr->set_line_width(1);
    cr->stroke();
    // Decoration goes last so that its handles sit above everything else.
    drawDecoration(cr, accent, windowBackground);
    return true;
}

void ImageAnnotationCanvasView::drawDecoration(const Cairo::RefPtr<Cairo::Context>& cr, const Gdk::RGBA& accent,
                                               const Gdk::RGBA& background)
{
    // The controller supplies boxes in view coordinates; an empty list draws nothing of that kind.
    const auto decoration = controller_.selectionDecoration();
    if (decoration.dashedOutline) {
        addRect(cr, *decoration.dashedOutline);
        Drawing::setSourceColor(cr, accent, 1);
        cr->set_line_width(1.5);
        // Dashes are 4 on and 3 off. The dash is unset afterwards so that the handle outlines are
        // solid.
        cr->set_dash(std::vector<double>{4, 3}, 0);
        cr->stroke();
        cr->unset_dash();
    }
    // Square handles have corner radius 2 and line width 1, text-width handles radius 3 and width
    // 1.5, and circle handles width 1.5.
    for (const auto& box : decoration.squareHandles) {
        paintHandle(
            cr, [&] { Drawing::roundedRectangle(cr, box.x, box.y, box.width, box.height, 2); }, 1, accent, background);
    }
    for (const auto& box : decoration.textWidthHandles) {
        paintHandle(
            cr, [&] { Drawing::roundedRectangle(cr, box.x, box.y, box.width, box.height, 3); }, 1.5, accent,
            background);
    }
    for (const auto& box : decoration.circleHandles) {
        paintHandle(
            cr,
            [&] {
                // A new sub-path keeps the arc from being joined by a line from the current point
                // to the circle's start.
                cr->begin_new_sub_path();
                cr->arc(box.midX(), box.midY(), box.width / 2, 0, 2 * M_PI);
            },
            1.5, accent, background);
    }
}
