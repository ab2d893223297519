/*
 * Shows one file at a time in its own top-level window. readContent runs in the background,
 * inspects the head of the file and settles on a still image, an animated GIF, rendered PDF pages,
 * text, or a fallback of name and size; the main thread then fills a fresh body box inside a
 * scroller. Each show raises a generation counter and renews a stop source, so a result for an
 * earlier file is dropped and its reading is asked to stop. An animation steps through its frames
 * on a Clock timer that reschedules itself. When the window opens it is first capped to the work
 * area under the pointer, then moved and shrunk over a few map and configure events until its
 * frame fits.
 */
#include "Features/DropShelf/PreviewWindow.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include "Platform/Clock.h"
#include "Platform/ImageCodec.h"
#include "Platform/ImageCodec/GifFrameReader.h"
#include "Platform/MainLoop.h"
#include "Platform/PdfPages.h"
#include "Platform/ThemedIcon.h"
#include "Platform/Thumbnailer.h"
#include "Platform/TypeRegistry.h"

using namespace Platform;

namespace fs = std::filesystem;

namespace {

// Pictures are shown at most this wide, and as high as the window.
constexpr int pictureWidth = 760;
constexpr int pictureHeight = 560;
// How much of the file is read first to tell images, PDFs and text apart.
constexpr std::size_t headBytes = 64 * 1024;
// Image files larger than this are not read for the preview.
constexpr std::uintmax_t maxImageFileBytes = std::uintmax_t(256) << 20;

// What the worker read of a file.
struct Content {
    // Stays fileInfo unless a reader succeeds; pictures holds one entry per image, frame or page,
    // and delays runs parallel to the frames of an animation only.
    PreviewWindow::ContentKind kind = PreviewWindow::ContentKind::fileInfo;
    std::vector<ImageCodec::Image> pictures;
    std::vector<std::chrono::milliseconds> delays;
    std::string text;
};

std::string readFile(const fs::path& file, std::size_t maxBytes)
{
    std::ifstream stream(file, std::ios::binary);
    // The buffer is allocated at full size and cut back to what was actually read; a file that
    // cannot be opened reads nothing and gives an empty string.
    std::string bytes(maxBytes, '\0');
    stream.read(bytes.data(), std::streamsize(maxBytes));
    // While the stream is still good, exactly maxBytes were read; after a short read, gcount gives
    // the real count.
    bytes.resize(stream ? maxBytes : std::size_t(std::max<std::streamsize>(stream.gcount(), 0)));
    return bytes;
}

// The picture scaled down (aspect kept) to fit the window's picture area.
ImageCodec::Image fitted(ImageCodec::Image image, int maxWidth, int maxHeight)
{
    // Never enlarges: example, 1520×1120 into 760×560 gives a scale of 0.5 and 760×560, while a
    // smaller picture is returned as it is; each side stays at least 1.
    const double scale = std::min({1.0, double(maxWidth) / image.width, double(maxHeight) / image.height});
    if (scale >= 1.0) {
        return image;
    }
    return ImageCodec::resized(image, std::max(1, int(std::lround(image.width * scale))),
                               std::max(1, int(std::lround(image.height * scale))));
}

std::optional<Content> readImage(const fs::path& file, std::uintmax_t size)
{
    if (size > maxImageFileBytes) {
        return std::nullopt;
    }
    // The whole file is read, which the size limit above keeps bounded.
    const std::string bytes = readFile(file, std::size_t(size));
    const auto header = ImageCodec::inspect(bytes);
    if (!header) {
        return std::nullopt;
    }
    Content content;
    // A GIF is first tried as an animation; one with a single frame, or one the thumbnailer cannot
    // read, falls through to a still decode.
    if (header->format == ImageCodec::Format::gif) {
        auto animation = Thumbnailer::system().animation(file, PixelSize{pictureWidth, pictureHeight});
        if (animation && animation->frames.size() > 1) {
            content.kind = PreviewWindow::ContentKind::animation;
            for (auto& frame : animation->frames) {
                content.pictures.push_back(fitted(std::move(frame), pictureWidth, pictureHeight));
            }
            content.delays = std::move(animation->delays);
            return content;
        }
    }
    // Decoded with its long side at most 760, the larger of the two picture limits.
    auto image =
        ImageCodec::decodePreview(bytes, std::max(pictureWidth, pictureHeight), ImageCodec::defaultPixelBudget);
    if (!image) {
        return std::nullopt;
    }
    content.kind = PreviewWindow::ContentKind::image;
    // Allows pictures up to four window heights tall, for the scroller: a 760×4000 image scales by
    // 0.56 to about 426×2240.
    content.pictures.push_back(fitted(std::move(*image), pictureWidth, 4 * pictureHeight));
    return content;
}

// The pages drawn within their deadlines; nothing when not even the first was.
std::optional<Content> readPDF(const fs::path& file, std::stop_token stopToken)
{
    // Pages are rendered 760 px wide, up to maxPDFPages, and the stop token is handed on so a
    // replaced or closed preview can stop the rendering.
    auto pages = PdfPages::render(file, pictureWidth, PreviewWindow::maxPDFPages, std::move(stopToken));
    if (!pages) {
        return std::nullopt;
    }
    Content content;
    content.kind = PreviewWindow::ContentKind::pdf;
    content.pictures = std::move(*pages);
    return content;
}

// Text as text: the head has no NUL byte and the name does not say otherwise.
bool looksLikeText(const fs::path& file, std::string_view head)
{
    const auto mime = TypeRegistry::mimeTypeForFileName(file.filename().string());
    // A text/ type from the file name wins outright; otherwise the head is searched for a NUL
    // byte, so an empty file counts as text.
    if (mime && std::string_view(*mime).starts_with("text/")) {
        return true;
    }
    return head.find('\0') == std::string_view::npos;
}

std::string validUTF8(const std::string& bytes)
{
    // GTK needs valid UTF-8, so g_utf8_make_valid replaces invalid sequences rather than failing;
    // the result is copied and the GLib string freed.
    gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
    std::string text(valid);
    g_free(valid);
    return text;
}

std::string fileInfoText(const fs::path& file, std::optional<std::uintmax_t> size)
{
    std::string text = validUTF8(file.filename().string());
    if (size) {
        // The size line uses GLib's human-readable formatting; it is left out when the size is
        // unknown.
        gchar* formatted = g_format_size(*size);
        text += "\n" + std::string(formatted);
        g_free(formatted);
    }
    return text;
}

Content readContent(const fs::path& file, std::stop_token stopToken)
{
    std::error_code error;
    // The error_code overloads report failures instead of throwing, so a missing file, a directory
    // or an unreadable size all end in the name-only fallback.
    const bool regular = fs::is_regular_file(file, error);
    const std::uintmax_t size = regular ? fs::file_size(file, error) : 0;
    if (!regular || error) {
        Content content;
        content.text = fileInfoText(file, std::nullopt);
        return content;
    }
    const std::string head = readFile(file, std::min<std::uintmax_t>(size, headBytes));
    // Image formats are checked first, then the PDF signature, then text; when an image or PDF
    // reader fails, the result is the fallback with name and size, not the next branch.
    if (ImageCodec::inspect(head)) {
        if (auto content = readImage(file, size)) {
            return std::move(*content);
        }
    } else if (head.starts_with("%PDF-")) {
        if (auto content = readPDF(file, std::move(stopToken))) {
            return std::move(*content);
        }
    } else if (looksLikeText(file, head)) {
        Content content;
        content.kind = PreviewWindow::ContentKind::text;
        content.text =
            validUTF8(readFile(file, std::size_t(std::min<std::uintmax_t>(size, PreviewWindow::maxTextBytes))));
        return content;
    }
    Content content;
    content.text = fileInfoText(file, size);
    return content;
}

// What the window manager draws around a window: its frame's edges.
struct FrameEdges {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The frame rectangle moved and shrunk as little as possible to lie inside
// `area`.
GdkRectangle fittedFrame(const GdkRectangle& frame, const GdkRectangle& area)
{
    // Example: a frame at (100, 50) of 800×700 in a work area at (0, 0) of 1280×600 becomes
    // 800×600; x is clamped between 0 and 480 and stays 100, y is clamped to 0.
    GdkRectangle fitted{0, 0, std::min(frame.width, area.width), std::min(frame.height, area.height)};
    fitted.x = std::clamp(frame.x, area.x, area.x + area.width - fitted.width);
    fitted.y = std::clamp(frame.y, area.y, area.y + area.height - fitted.height);
    return fitted;
}

GdkRectangle workAreaOf(GdkMonitor* monitor)
{
    GdkRectangle area{};
    // The work area is the monitor's area minus space reserved by panels and docks.
    gdk_monitor_get_workarea(monitor, &area);
    return area;
}

Glib::RefPtr<Gdk::Pixbuf> pixbufOf(const ImageCodec::Image& image)
{
    // create_from_data wraps the RGBA buffer without copying it, so copy() gives a pixbuf that
    // owns its pixels and outlives the image; the stride is 4 bytes per pixel.
    return Gdk::Pixbuf::create_from_data(image.rgba.data(), Gdk::COLORSPACE_RGB, true, 8, image.width, image.height,
                                         image.width * 4)
        ->copy();
}

}  // namespace

// Trackable, so the track_obj in show drops a background result that arrives after this Impl is
// destroyed.
struct PreviewWindow::Impl : public sigc::trackable {
    Gtk::Window window;
    Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Label title;
    Gtk::ScrolledWindow scroller;
    Gtk::Box* body = nullptr;
    std::optional<fs::path> file;
    // Stops the reading of the file shown, when another replaces it or the window closes.
    std::stop_source reading;
    std::optional<ContentKind> kind;
    std::string text;
    // Raised by each show; a background result is presented only if it still matches.
    unsigned generation = 0;
    // The animation playing, frame by frame on the clock.
    std::vector<Glib::RefPtr<Gdk::Pixbuf>> frames;
    std::vector<std::chrono::milliseconds> delays;
    std::size_t frameIndex = 0;
    Gtk::Image* animationImage = nullptr;
    // Holds the pending frame; cancelling it ends the animation's chain of reschedules.
    ClockTimer frameTimer;
    // The window manager's frame, as measured the last time the window was
    // on screen; none before.
    FrameEdges frameEdges;
    // How many more times the window, just opened, is brought inside the
    // work area of its monitor after the window manager placed it: a few,
    // for window managers that place it in steps, and never for good, where
    // even its smallest size does not fit.
    int placementChecks = 0;
    static constexpr int placementCheckLimit = 4;

    // Room for a full-size picture plus the border, the title and scroll bars.
    static constexpr int defaultWidth = pictureWidth + 40;
    static constexpr int defaultHeight = pictureHeight + 80;

    Impl()
    {
        window.set_default_size(defaultWidth, defaultHeight);
        window.get_style_context()->add_class("preview-window");
        title.set_use_markup(false);
        title.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
        title.set_xalign(0);
        column.set_border_width(10);
        column.pack_start(title, Gtk::PACK_SHRINK);
        scroller.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
        column.pack_start(scroller, Gtk::PACK_EXPAND_WIDGET);
        window.add(column);
        column.show_all();
        // The window manager places the window: where that leaves part of it
        // outside the work area (a small screen, a panel, a position from
        // before), it is moved and shrunk to fit, once, as it opens.
        window.signal_map_event().connect([this](GdkEventAny*) { return keepInsideWorkArea(); }, false);
        window.signal_configure_event().connect([this](GdkEventConfigure*) { return keepInsideWorkArea(); }, false);
        // Hiding instead of destroying keeps the window for the next show; returning true stops
        // GTK from destroying it.
        window.signal_delete_event().connect([this](GdkEventAny*) {
            window.hide();
            stopReading();
            stopAnimation();
            return true;
        });
        // Escape closes it, and Space as a quick look does; taken before the
        // text view, which is read-only and has no use for either.
        window.signal_key_press_event().connect(
            [this](GdkEventKey* event) {
                // Any modifier held, such as Ctrl with Space, leaves the key to the focused
                // widget.
                const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
                if (modifiers != 0 || (event->keyval != GDK_KEY_Escape && event->keyval != GDK_KEY_space)) {
                    return false;
                }
                window.hide();
                stopAnimation();
                return true;
            },
            false);
    }

    // Before the window opens: no larger than the work area of the monitor
    // under the pointer, where a window manager opens a new window.
    void capSizeToWorkArea()
    {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.gobj()));
        int x = 0;
        int y = 0;
        // The pointer's root position picks the monitor; with none there, the size is left as it
        // is.
        gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
        if (monitor == nullptr) {
            return;
        }
        const GdkRectangle area = workAreaOf(monitor);
        int width = 0;
        int height = 0;
        window.get_size(width, height);
        // The frame edges are those measured the last time the window was on screen, zero before
        // the first time, so the frame as a whole fits the work area.
        width = std::min(width, area.width - frameEdges.left - frameEdges.right);
        height = std::min(height, area.height - frameEdges.top - frameEdges.bottom);
        window.resize(std::max(width, 1), std::max(height, 1));
        // Arms the checks made by keepInsideWorkArea once the window manager has placed the
        // window.
        placementChecks = placementCheckLimit;
    }

    // Once the window is on screen: its frame inside the work area of the
    // monitor that holds most of it. Never handles the event.
    bool keepInsideWorkArea()
    {
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window.gobj()));
        // Does nothing once the checks are used up or stopped, or while the window has no native
        // window or is not mapped.
        if (placementChecks <= 0 || native == nullptr || !window.get_mapped()) {
            return false;
        }
        --placementChecks;
        GdkRectangle frame{};
        gdk_window_get_frame_extents(native, &frame);
        int x = 0;
        int y = 0;
        gdk_window_get_origin(native, &x, &y);
        const int width = gdk_window_get_width(native);
        const int height = gdk_window_get_height(native);
        // The decoration on each side is the gap between the frame extents and the client area: a
        // frame at x 90 around a client at x 100 gives a left edge of 10.
        frameEdges = {x - frame.x, y - frame.y, frame.x + frame.width - x - width, frame.y + frame.height - y - height};
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native);
        if (monitor == nullptr) {
            return false;
        }
        const GdkRectangle fitted = fittedFrame(frame, workAreaOf(monitor));
        // Already inside: the checks stop here, so the user can later move the window freely.
        if (fitted.x == frame.x && fitted.y == frame.y && fitted.width == frame.width &&
            fitted.height == frame.height) {
            placementChecks = 0;
            return false;
        }
        // The frame size is turned back into a client size by taking off the decorations, and
        // never below 1.
        window.resize(std::max(fitted.width - (frame.width - width), 1),
                      std::max(fitted.height - (frame.height - height), 1));
        // The frame's top left corner (the window's gravity is north-west).
        window.move(fitted.x, fitted.y);
        return false;
    }

    void replaceBody()
    {
        // The old body's image goes with it, so the animation is stopped first and no frame is set
        // on a removed widget.
        stopAnimation();
        if (body != nullptr) {
            scroller.remove();
        }
        body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
        scroller.add(*body);
        body->show();
    }

    void stopReading()
    {
        // The old source is stopped, then replaced, so the next reading gets a token that has not
        // been stopped yet.
        reading.request_stop();
        reading = std::stop_source();
    }

    void stopAnimation()
    {
        frameTimer.cancel();
        frames.clear();
        delays.clear();
        animationImage = nullptr;
    }

    void show(const fs::path& shown)
    {
        file = shown;
        kind.reset();
        text.clear();
        // Captured by the result callback to tell a current result from a stale one.
        const unsigned current = ++generation;
        window.set_title(validUTF8(shown.filename().string()));
        title.set_text(validUTF8(shown.filename().string()));
        replaceBody();
        // The size is capped only when the window is about to open; a visible window keeps its
        // size.
        if (!window.get_visible()) {
            capSizeToWorkArea();
        }
        window.present();
        // Stops the previous file's reading before the next one starts.
        stopReading();
        runInBackground<Content>([shown](std::stop_token stopToken) { return readContent(shown, stopToken); },
                                 reading.get_token(),
                                 sigc::track_obj(
                                     [this, current](Content content) {
                                         // A result for a file that has since been replaced is
                                         // dropped.
                                         if (current == generation) {
                                             present(std::move(content));
                                         }
                                     },
                                     *this),
                                 MainLoop::BackgroundThread::pictures);
    }

    void present(Content content)
    {
        // Kept for contentKind and shownText; both stay empty until the result arrives.
        kind = content.kind;
        text = content.text;
        switch (content.kind) {
        case ContentKind::image:
        case ContentKind::pdf:
            for (const auto& picture : content.pictures) {
                body->pack_start(*Gtk::make_managed<Gtk::Image>(pixbufOf(picture)), Gtk::PACK_SHRINK);
            }
            break;
        case ContentKind::animation:
            for (const auto& picture : content.pictures) {
                frames.push_back(pixbufOf(picture));
            }
            delays = std::move(content.delays);
            // readImage reports an animation only for more than one frame, so there is always a
            // first frame to show.
            animationImage = Gtk::make_managed<Gtk::Image>(frames.front());
            body->pack_start(*animationImage, Gtk::PACK_SHRINK);
            scheduleNextFrame();
            break;
        case ContentKind::text: {
            auto* view = Gtk::make_managed<Gtk::TextView>();
            view->set_editable(false);
            view->set_cursor_visible(false);
            view->set_monospace(true);
            view->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
            view->get_buffer()->set_text(content.text);
            body->pack_start(*view, Gtk::PACK_EXPAND_WIDGET);
            break;
        }
        case ContentKind::fileInfo: {
            // A file-info view shows the file's themed icon at 96 px when one can be found, then
            // its name and size; both GIO objects are released on every path.
            GFile* location = g_file_new_for_path(file->c_str());
            GFileInfo* info =
                g_file_query_info(location, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
            if (info != nullptr && g_file_info_get_icon(info) != nullptr) {
                if (auto icon = ThemedIcon::pixels(gdk_screen_get_default(), g_file_info_get_icon(info), 96)) {
                    body->pack_start(*Gtk::make_managed<Gtk::Image>(pixbufOf(*icon)), Gtk::PACK_SHRINK);
                }
            }
            if (info != nullptr) {
                g_object_unref(info);
            }
            g_object_unref(location);
            auto* label = Gtk::make_managed<Gtk::Label>();
            label->set_use_markup(false);
            label->set_text(content.text);
            label->set_justify(Gtk::JUSTIFY_CENTER);
            body->pack_start(*label, Gtk::PACK_SHRINK);
            break;
        }
        }
        body->show_all();
    }

    void scheduleNextFrame()
    {
        // Waits for the delay of the frame on screen, then shows the next one, wrapping: with 3
        // frames, index 2 is followed by 0.
        frameTimer = Clock::system().schedule(delays[frameIndex % delays.size()], [this] {
            frameIndex = (frameIndex + 1) % frames.size();
            // After stopAnimation this is null, so a tick that fires anyway neither draws nor
            // reschedules.
            if (animationImage != nullptr) {
                animationImage->set(frames[frameIndex]);
                scheduleNextFrame();
            }
        });
    }
};

PreviewWindow::PreviewWindow() : impl_(std::make_unique<Impl>()) {}
PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::show(const fs::path& file)
{
    impl_->show(file);
}

void PreviewWindow::close()
{
    // Unlike hiding by key, closing also stops the reading in progress.
    impl_->window.hide();
    impl_->stopReading();
    impl_->stopAnimation();
}

bool PreviewWindow::isVisible() const
{
    return impl_->window.get_visible();
}
std::optional<fs::path> PreviewWindow::shownFile() const
{
    return impl_->file;
}
std::optional<PreviewWindow::ContentKind> PreviewWindow::contentKind() const
{
    return impl_->kind;
}
std::string PreviewWindow::shownText() const
{
    return impl_->text;
}
void* PreviewWindow::gtkWindow() const
{
    // The underlying GtkWindow, owned by the Impl and valid as long as this PreviewWindow lives.
    return impl_->window.gobj();
}
