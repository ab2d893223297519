/*
 * Makes the transparent surface that drags a shelf entry's files out or opens its first file. A
 * drag gesture records where the primary button went down. Motion past the threshold copies the
 * entry's file locations into a drag, with one icon that fans each file's card. A click-counting
 * gesture on the same button lets a release that ends a double click inside the thumbnail slot
 * open the first file instead. Whichever handler uses the recorded press clears it, so one press
 * gives at most one drag or one open. A drag that began holds the surface through a shared pointer
 * until its end has been delivered.
 */
#include "Features/DropShelf/ClipboardDropDragSourceView.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include <glibmm/main.h>

#include "Platform/ImageCodec.h"
#include "Shared/Views/Drawing.h"

namespace fs = std::filesystem;

namespace {

// Enough of a file for any image header this program reads.
constexpr std::streamsize headerBytes = 256 * 1024;

// Reads at most `limit` bytes. A shorter file, or one that cannot be opened, leaves fewer bytes,
// and `gcount` cuts the buffer to what arrived, so an unopenable file gives an empty string.
std::string readBytes(const fs::path& file, std::streamsize limit)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(limit), '\0');
    in.read(bytes.data(), limit);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The file as an image, shrunk to cover the drag image at twice its size;
// nothing for a file that is no image. Only a file whose header reads as an
// image is read whole.
Cairo::RefPtr<Cairo::ImageSurface> loadedImage(const fs::path& file)
{
    // Only the header is inspected first, so a file that is no image is never read in full.
    if (!Platform::ImageCodec::inspect(readBytes(file, headerBytes))) {
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With a 42-pt drag image this asks for an 84-pixel preview.
    const int side = int(ClipboardDropDragSourceView::dragImageSide * 2);
    const auto image = Platform::ImageCodec::decodePreview(bytes, side, Platform::ImageCodec::defaultPixelBudget);
    // A failed decode gives a null surface, which `dragImage` answers with the file's fallback
    // icon.
    return image ? Drawing::imageSurface(*image) : Cairo::RefPtr<Cairo::ImageSurface>();
}

Cairo::RefPtr<Cairo::ImageSurface> surfaceOf(const FileThumbnailCache::Image& image)
{
    return image ? Drawing::imageSurface(*image) : Cairo::RefPtr<Cairo::ImageSurface>();
}

}  // namespace

std::shared_ptr<ClipboardDropDragSourceView> ClipboardDropDragSourceView::create(
    ClipboardDropThumbnailServices services, const ClipboardDropItem& item)
{
    // The constructor is private, so `make_shared` cannot reach it. Every instance is owned by a
    // `shared_ptr`, which `startDrag` needs for `shared_from_this`.
    return std::shared_ptr<ClipboardDropDragSourceView>(new ClipboardDropDragSourceView(std::move(services), item));
}

ClipboardDropDragSourceView::ClipboardDropDragSourceView(ClipboardDropThumbnailServices services,
                                                         const ClipboardDropItem& item)
    : services_(std::move(services)), item_(item), dragSource_(*this)
{
    get_style_context()->add_class("clipboard-drop-drag-source");
    // An invisible window with `above_child` makes the box take the presses before any overlaid
    // child, and draw nothing itself.
    set_visible_window(false);
    set_above_child(true);
    set_hexpand(true);
    set_vexpand(true);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON_MOTION_MASK);

    pressGesture_ = Gtk::GestureDrag::create(*this);
    pressGesture_->set_button(GDK_BUTTON_PRIMARY);
    pressGesture_->set_propagation_phase(Gtk::PHASE_BUBBLE);
    pressGesture_->signal_drag_begin().connect(sigc::mem_fun(*this, &ClipboardDropDragSourceView::onPressBegin));
    pressGesture_->signal_drag_update().connect(sigc::mem_fun(*this, &ClipboardDropDragSourceView::onPressUpdate));
    pressGesture_->signal_drag_end().connect(sigc::mem_fun(*this, &ClipboardDropDragSourceView::onPressEnd));
    // A cancelled sequence forgets the press, so neither a later update nor the release acts on
    // it.
    pressGesture_->signal_cancel().connect([this](GdkEventSequence*) { press_.reset(); });

    clickCounter_ = Gtk::GestureMultiPress::create(*this);
    clickCounter_->set_button(GDK_BUTTON_PRIMARY);
    clickCounter_->set_propagation_phase(Gtk::PHASE_BUBBLE);
    // Set on every press, so the release that follows reads its place in the run: 2 only for the
    // second click.
    clickCounter_->signal_pressed().connect([this](int count, double, double) { pressCount_ = count; });

    dragSource_.signalDragEnded().connect([this] {
        // The drag's end is still being delivered to this widget: whoever
        // held it last lets it go afterwards.
        Glib::signal_idle().connect_once([kept = std::move(keptForDrag_)] {});
    });
}

ClipboardDropDragSourceView::~ClipboardDropDragSourceView() = default;

bool ClipboardDropDragSourceView::shouldStartDragging(Platform::Point from, Platform::Point to)
{
    // Straight-line distance: a move of (3, 3) is about 4.24 and starts a drag, while (3, 0) does
    // not.
    return std::hypot(to.x - from.x, to.y - from.y) >= dragThreshold;
}

Platform::Rect ClipboardDropDragSourceView::draggingFrame(int index, int itemCount, Platform::Point centre,
                                                          double viewWidth, double viewHeight)
{
    const double half = dragImageSide / 2;
    // The offset is centred on the fan. One file gets 0. Two get −5.5 and +5.5. Three or more get
    // −11, 0 and +11, and every file after the third shares the third's frame.
    const double fan = fanStep * std::min(index, 2) - fanStep / 2 * (std::min(itemCount, 3) - 1);
    // The `max` keeps the upper bound at or above 0, as `std::clamp` needs, when the surface is
    // narrower than the card. For example, centre.x 10 with index 0 of 3 gives 10 − 21 − 11 = −22,
    // which is clamped to 0.
    const double x = std::clamp(centre.x - half + fan, 0.0, std::max(0.0, viewWidth - dragImageSide));
    const double y = std::clamp(centre.y - half, 0.0, std::max(0.0, viewHeight - dragImageSide));
    return {x, y, dragImageSide, dragImageSide};
}

Platform::Rect ClipboardDropDragSourceView::previewOpenRect(double viewHeight)
{
    const double slotHeight = ClipboardDropThumbnailStack::height;
    // Starts at x = 12, the row's content margin, where the thumbnail slot comes first, and is
    // centred vertically. It never starts above the top, even when the surface is shorter than the
    // slot.
    return {12, std::max(0.0, (viewHeight - slotHeight) / 2), double(ClipboardDropThumbnailStack::width), slotHeight};
}

Cairo::RefPtr<Cairo::ImageSurface> ClipboardDropDragSourceView::dragImage(const fs::path& file)
{
    Cairo::RefPtr<Cairo::ImageSurface> picture = surfaceOf(services_.thumbnailCache.thumbnail(file));
    // The `error_code` overload keeps `is_directory` from throwing; an error counts as not a
    // directory.
    std::error_code error;
    // A folder without a thumbnail goes straight to its icon, so it is never read as an image.
    if (!picture && fs::is_directory(file, error)) {
        picture = surfaceOf(services_.thumbnailCache.fallbackIcon(file));
    } else if (!picture) {
        picture = loadedImage(file);
        if (!picture) {
            picture = surfaceOf(services_.thumbnailCache.fallbackIcon(file));
        }
    }
    return renderDragImage(picture, Drawing::windowBackgroundColor(*this),
                           Drawing::themeColor(*this, "borders", Gdk::RGBA("#c0bfbc")));
}

Cairo::RefPtr<Cairo::ImageSurface> ClipboardDropDragSourceView::renderDragImage(
    const Cairo::RefPtr<Cairo::ImageSurface>& source, const Gdk::RGBA& background, const Gdk::RGBA& separator)
{
    const int side = int(dragImageSide);
    // A new image surface starts transparent, so the area outside the rounded card stays clear.
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, side, side);
    auto cr = Cairo::Context::create(surface);
    Drawing::roundedRectangle(cr, 0, 0, dragImageSide, dragImageSide, dragImageCornerRadius);
    Drawing::setSourceColor(cr, background, 0.94);
    cr->fill();
    if (source) {
        // A minimum of 1 keeps a zero-sized source from dividing by zero.
        const double width = std::max(double(source->get_width()), 1.0);
        const double height = std::max(double(source->get_height()), 1.0);
        // Covers the square, corners included; the surface cuts off the rest.
        const double scale = std::max(dragImageSide / width, dragImageSide / height);
        cr->save();
        cr->translate((dragImageSide - width * scale) / 2, (dragImageSide - height * scale) / 2);
        cr->scale(scale, scale);
        auto pattern = Cairo::SurfacePattern::create(source);
        pattern->set_filter(Cairo::FILTER_BEST);
        cr->set_source(pattern);
        cr->paint();
        cr->restore();
    }
    // The half-pixel inset puts the 1-px outline on whole pixels.
    Drawing::roundedRectangle(cr, 0.5, 0.5, dragImageSide - 1, dragImageSide - 1, dragImageCornerRadius);
    Drawing::setSourceColor(cr, separator, 0.4);
    cr->set_line_width(1);
    cr->stroke();
    return surface;
}

Platform::DragIcon ClipboardDropDragSourceView::dragIcon(Platform::Point start)
{
    const int count = int(item_.files.size());
    const double width = get_allocated_width();
    const double height = get_allocated_height();
    std::vector<Platform::Rect> frames;
    // Overwritten by the first frame. With no files they stay at `start`, and the `max(1, …)`
    // below still gives a 1 × 1 surface.
    double left = start.x;
    double top = start.y;
    double right = start.x;
    double bottom = start.y;
    for (int index = 0; index < count; ++index) {
        const Platform::Rect frame = draggingFrame(index, count, start, width, height);
        frames.push_back(frame);
        left = index == 0 ? frame.minX() : std::min(left, frame.minX());
        top = index == 0 ? frame.minY() : std::min(top, frame.minY());
        right = index == 0 ? frame.maxX() : std::max(right, frame.maxX());
        bottom = index == 0 ? frame.maxY() : std::max(bottom, frame.maxY());
    }
    // The surface covers the union of all frames. For one file pressed at (30, 27) in a 300 × 54
    // surface, the frame is (9, 6, 42, 42), the surface is 42 × 42 and the hot spot is (21, 21).
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, std::max(1, int(std::ceil(right - left))),
                                               std::max(1, int(std::ceil(bottom - top))));
    auto cr = Cairo::Context::create(surface);
    // The later files in front, as the frames are listed.
    for (int index = 0; index < count; ++index) {
        // Each picture is painted at its frame's offset from the union's corner. Files past the
        // third are drawn too, each over the one before in the shared frame.
        cr->set_source(dragImage(item_.files[std::size_t(index)].cachedURL), frames[std::size_t(index)].x - left,
                       frames[std::size_t(index)].y - top);
        cr->paint();
    }
    // The hot spot keeps the pointer on the same point of the icon as in the surface, even when
    // clamping pushed the frames off centre.
    return {.image = surface, .hotX = int(std::lround(start.x - left)), .hotY = int(std::lround(start.y - top))};
}

void ClipboardDropDragSourceView::onPressBegin(double x, double y)
{
    press_ = Platform::Point{x, y};
}

void ClipboardDropDragSourceView::onPressUpdate(double offsetX, double offsetY)
{
    // A processing or empty entry keeps its press, so `onPressEnd` still receives it and ignores
    // it there too.
    if (!press_ || item_.isProcessing() || item_.files.empty()) {
        return;
    }
    const Platform::Point start = *press_;
    if (!shouldStartDragging(start, {start.x + offsetX, start.y + offsetY})) {
        return;
    }
    // Cleared before the drag starts, so later motion and this press's release do nothing more.
    press_.reset();
    startDrag(start);
}

void ClipboardDropDragSourceView::startDrag(Platform::Point start)
{
    // The locations as they are now: the entry may change or go during the drag.
    Platform::DragContent content;
    for (const ClipboardDropFile& file : item_.files) {
        content.files.push_back(file.cachedURL);
    }
    // Built before the gesture claims the sequence, from the frames of this moment.
    Platform::DragIcon icon = dragIcon(start);
    // The drag wins over any enclosing gesture (the panel's page drag).
    pressGesture_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
    // The surface holds itself only when the drag really began. After a failed start the press is
    // still used up and has no effect.
    if (dragSource_.begin(pressGesture_, std::move(content), start.x, start.y, std::move(icon))) {
        keptForDrag_ = shared_from_this();
    }
}

void ClipboardDropDragSourceView::onPressEnd(double offsetX, double offsetY)
{
    // No press is left when a drag took it, the sequence was cancelled, or the press never reached
    // this gesture.
    if (!press_) {
        return;
    }
    const Platform::Point down = *press_;
    const Platform::Point up{down.x + offsetX, down.y + offsetY};
    press_.reset();
    // Only the second press of a run opens; a third click counts 3 and does nothing.
    if (pressCount_ != 2 || item_.isProcessing() || item_.files.empty()) {
        return;
    }
    const Platform::Rect slot = previewOpenRect(get_allocated_height());
    // Both ends must lie in the slot, and the call is skipped when no opener was given.
    if (slot.contains(down) && slot.contains(up) && services_.openFile) {
        services_.openFile(item_.files.front().cachedURL);
    }
}
