#include "Features/DropShelf/ClipboardDropThumbnailStack.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <numeric>
#include <utility>

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtkmm/tooltip.h>

#include "Platform/MainLoop.h"
#include "Platform/Media.h"
#include "Shared/Views/Drawing.h"

namespace fs = std::filesystem;

namespace {

using TileColors = ClipboardDropThumbnailStack::TileColors;

bool isGIFFile(const fs::path& file)
{
    const std::string extension = file.extension().string();
    return extension.size() == 4 && g_ascii_strcasecmp(extension.c_str(), ".gif") == 0;
}

// Draws `surface` in the side × side square at the origin, filling it (the
// overflow is cut by the caller's clip) or fitting inside it with an inset.
void drawPicture(const Cairo::RefPtr<Cairo::Context>& cr, const Cairo::RefPtr<Cairo::ImageSurface>& surface,
                 double side, bool fill, double inset = 0)
{
    const double width = surface->get_width();
    const double height = surface->get_height();
    const double box = side - 2 * inset;
    const double scale = fill ? std::max(box / width, box / height) : std::min(box / width, box / height);
    cr->save();
    cr->translate(side / 2 - width * scale / 2, side / 2 - height * scale / 2);
    cr->scale(scale, scale);
    auto pattern = Cairo::SurfacePattern::create(surface);
    pattern->set_filter(Cairo::FILTER_GOOD);
    cr->set_source(pattern);
    cr->paint();
    cr->restore();
}

// A quarter-open ring turned `turn` of the way round: the small progress
// indicator of a pending thumbnail.
void drawProgressRing(const Cairo::RefPtr<Cairo::Context>& cr, const Gdk::RGBA& color, double side, double turn)
{
    const double start = 2 * std::numbers::pi * turn;
    Drawing::setSourceColor(cr, color, 0.45);
    cr->set_line_width(2);
    cr->begin_new_sub_path();
    cr->arc(side / 2, side / 2, 6, start, start + 1.5 * std::numbers::pi);
    cr->stroke();
}

// The movie badge: a dark disc with a white triangle, a soft shadow below.
void drawPlayBadge(const Cairo::RefPtr<Cairo::Context>& cr, double side)
{
    const double cx = side / 2;
    const double cy = side / 2;
    cr->set_source_rgba(0, 0, 0, 0.28 / 2);
    cr->arc(cx, cy + 1, 10, 0, 2 * std::numbers::pi);
    cr->fill();
    cr->set_source_rgba(0, 0, 0, 0.52);
    cr->arc(cx, cy, 9, 0, 2 * std::numbers::pi);
    cr->fill();
    cr->set_source_rgb(1, 1, 1);
    cr->move_to(cx - 2.5 + 1, cy - 4);
    cr->line_to(cx + 4 + 1, cy);
    cr->line_to(cx - 2.5 + 1, cy + 4);
    cr->close_path();
    cr->fill();
}

// A tile's face at the origin, tileSide square: an opaque base in the theme's
// base colour under a faint primary tint, the content clipped to the rounded
// square, a play badge for movies, and the outline.
void paintTileFace(const Cairo::RefPtr<Cairo::Context>& cr, const TileColors& colors,
                   const std::function<void()>& content, bool playBadge)
{
    constexpr double side = ClipboardDropThumbnailStack::tileSide;
    cr->save();
    Drawing::roundedRectangle(cr, 0, 0, side, side, ClipboardDropThumbnailStack::cornerRadius);
    cr->clip();
    // Opaque first, so the tiles behind do not show through.
    cr->set_source_rgb(colors.base[0], colors.base[1], colors.base[2]);
    cr->paint();
    cr->set_source_rgba(colors.primary[0], colors.primary[1], colors.primary[2], colors.primary[3] * 0.045);
    cr->paint();
    content();
    cr->restore();

    if (playBadge) {
        drawPlayBadge(cr, side);
    }
    Drawing::roundedRectangle(cr, 0.5, 0.5, side - 1, side - 1, ClipboardDropThumbnailStack::cornerRadius);
    cr->set_source_rgba(colors.primary[0], colors.primary[1], colors.primary[2], colors.primary[3] * 0.12);
    cr->set_line_width(1);
    cr->stroke();
}

// Every frame of an animation as a whole tile face at `scale` pixels per
// point, so drawing a frame is painting one picture. Runs on a worker.
std::vector<Cairo::RefPtr<Cairo::ImageSurface>> composedFrames(const Platform::Thumbnailer::Animation& animation,
                                                               int scale, const TileColors& colors)
{
    const int side = int(std::ceil(ClipboardDropThumbnailStack::tileSide * scale));
    std::vector<Cairo::RefPtr<Cairo::ImageSurface>> frames;
    frames.reserve(animation.frames.size());
    for (const auto& frame : animation.frames) {
        const auto picture = Drawing::imageSurface(frame);
        auto face = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, side, side);
        cairo_surface_set_device_scale(face->cobj(), scale, scale);
        const auto cr = Cairo::Context::create(face);
        paintTileFace(
            cr, colors, [&] { drawPicture(cr, picture, ClipboardDropThumbnailStack::tileSide, true); }, false);
        face->flush();
        frames.push_back(std::move(face));
    }
    return frames;
}

}  // namespace

struct ClipboardDropThumbnailStack::Tile : public sigc::trackable {
    fs::path file;
    bool isGIF = false;
    bool isVideo = false;
    // The cache's picture and its surface, made again only when the picture changes.
    FileThumbnailCache::Image picture;
    Cairo::RefPtr<Cairo::ImageSurface> pictureSurface;
    std::optional<Cairo::RefPtr<Cairo::ImageSurface>> icon;
    // An animated GIF's frames, each composed once as the whole tile face at
    // the display's pixel size (in the colours of `framesColors`); empty
    // while loading or when the file cannot be read.
    bool animationRequested = false;
    std::vector<Cairo::RefPtr<Cairo::ImageSurface>> frames;
    // The same frames as surfaces of the window's kind (pixmaps on the X
    // server), each made from its picture when first drawn: painting one is
    // a copy on the server, with nothing sent over the connection.
    std::vector<Cairo::RefPtr<Cairo::Surface>> screenFrames;
    std::vector<std::chrono::milliseconds> delays;
    // All the delays together: one round of the animation.
    Platform::Clock::Duration roundLength{};
    TileColors framesColors;
    std::size_t frameIndex = 0;
    // When the frame shown now began to show.
    Platform::Clock::TimePoint frameShownAt{};

    bool isAnimated() const { return frames.size() > 1; }

    // The frame shown now, as a surface like `window`'s.
    const Cairo::RefPtr<Cairo::Surface>& screenFrame(const Glib::RefPtr<Gdk::Window>& window)
    {
        screenFrames.resize(frames.size());
        auto& screenFrame = screenFrames[frameIndex];
        if (!screenFrame) {
            const auto& picture = frames[frameIndex];
            double scaleX = 1;
            double scaleY = 1;
            cairo_surface_get_device_scale(picture->cobj(), &scaleX, &scaleY);
            screenFrame = window->create_similar_surface(Cairo::CONTENT_COLOR_ALPHA,
                                                         int(std::lround(picture->get_width() / scaleX)),
                                                         int(std::lround(picture->get_height() / scaleY)));
            const auto cr = Cairo::Context::create(screenFrame);
            cr->set_operator(Cairo::OPERATOR_SOURCE);
            cr->set_source(picture, 0, 0);
            cr->paint();
            screenFrame->flush();
        }
        return screenFrame;
    }

    // Moves on to the frame due at `now`, each frame shown for its own
    // delay, counted from when the one before was due; answers whether the
    // frame changed.
    bool advance(Platform::Clock::TimePoint now)
    {
        if (!isAnimated() || now - frameShownAt < delays[frameIndex]) {
            return false;
        }
        // Whole rounds left behind (a stalled loop) are skipped at once.
        if (now - frameShownAt >= roundLength) {
            frameShownAt += (now - frameShownAt) / roundLength * roundLength;
        }
        while (now - frameShownAt >= delays[frameIndex]) {
            frameShownAt += delays[frameIndex];
            frameIndex = (frameIndex + 1) % frames.size();
        }
        return true;
    }
};

ClipboardDropThumbnailStack::ClipboardDropThumbnailStack(ClipboardDropThumbnailServices services,
                                                         std::vector<fs::path> files)
    : services_(std::move(services))
{
    get_style_context()->add_class("clipboard-drop-thumbnail-stack");
    set_has_window(false);
    set_size_request(width, height);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    set_has_tooltip(true);
    signal_query_tooltip().connect(sigc::mem_fun(*this, &ClipboardDropThumbnailStack::onQueryTooltip), false);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    clicks_ = Gtk::GestureMultiPress::create(*this);
    clicks_->set_button(GDK_BUTTON_PRIMARY);
    clicks_->signal_pressed().connect(sigc::mem_fun(*this, &ClipboardDropThumbnailStack::onPressed));

    auto redraw = [this] { queue_draw(); };
    thumbnailsConnection_ = services_.thumbnailCache.signalThumbnailsChanged().connect(redraw);
    loadingConnection_ = services_.thumbnailCache.signalLoadingKeysChanged().connect(redraw);
    failedConnection_ = services_.thumbnailCache.signalFailedKeysChanged().connect(redraw);
    setFiles(std::move(files));
}

ClipboardDropThumbnailStack::~ClipboardDropThumbnailStack()
{
    thumbnailsConnection_.disconnect();
    loadingConnection_.disconnect();
    failedConnection_.disconnect();
}

void ClipboardDropThumbnailStack::setFiles(std::vector<fs::path> files)
{
    std::vector<std::unique_ptr<Tile>> tiles;
    for (auto& file : files) {
        const auto kept = std::find_if(tiles_.begin(), tiles_.end(),
                                       [&](const std::unique_ptr<Tile>& tile) { return tile && tile->file == file; });
        if (kept != tiles_.end()) {
            tiles.push_back(std::move(*kept));
            continue;
        }
        auto tile = std::make_unique<Tile>();
        tile->file = std::move(file);
        tile->isGIF = isGIFFile(tile->file);
        tile->isVideo = Platform::Media::isMovieFile(tile->file);
        tiles.push_back(std::move(tile));
    }
    tiles_ = std::move(tiles);
    for (auto& tile : tiles_) {
        if (tile->isGIF) {
            loadAnimation(*tile);
        } else {
            services_.thumbnailCache.loadThumbnailIfNeeded(tile->file);
        }
    }
    queue_draw();
}

double ClipboardDropThumbnailStack::rotationAngle(int index, int count)
{
    constexpr double angles[] = {-8, 2, 9};
    return count < 2 ? 0 : angles[std::min(index, 2)];
}

double ClipboardDropThumbnailStack::horizontalOffset(int index, int count)
{
    return 11.0 * index - 5.5 * std::max(count - 1, 0);
}

void ClipboardDropThumbnailStack::loadAnimation(Tile& tile)
{
    if (tile.animationRequested) {
        return;
    }
    tile.animationRequested = true;
    const int scale = std::max(1, get_scale_factor());
    const int side = int(std::ceil(tileSide * scale));
    const TileColors colors = tileColors();
    using Frames = std::vector<Cairo::RefPtr<Cairo::ImageSurface>>;
    struct Loaded {
        Frames frames;
        std::vector<std::chrono::milliseconds> delays;
    };
    Platform::runInBackground<std::optional<Loaded>>(
        [&thumbnailer = services_.thumbnailer, file = tile.file, side, scale, colors](std::stop_token) {
            auto animation = thumbnailer.animation(file, Platform::PixelSize{side, side});
            return animation ? std::optional<Loaded>(
                                   Loaded{composedFrames(*animation, scale, colors), std::move(animation->delays)})
                             : std::nullopt;
        },
        {},
        sigc::track_obj(
            [this, tilePointer = &tile, colors](std::optional<Loaded> loaded) {
                Tile& tile = *tilePointer;
                if (loaded) {
                    // Frames composed again in new colours go on where the old ones were.
                    const bool again = !tile.frames.empty();
                    tile.frames = std::move(loaded->frames);
                    tile.screenFrames.clear();
                    tile.delays = std::move(loaded->delays);
                    tile.roundLength =
                        std::accumulate(tile.delays.begin(), tile.delays.end(), Platform::Clock::Duration{});
                    tile.framesColors = colors;
                    if (!again || tile.frameIndex >= tile.frames.size()) {
                        tile.frameIndex = 0;
                        tile.frameShownAt = services_.clock.now();
                    }
                }
                updateFrameTick();
                queue_draw();
            },
            *this, tile));
}

void ClipboardDropThumbnailStack::updateFrameTick()
{
    const bool animates =
        std::any_of(tiles_.begin(), tiles_.end(), [](const auto& tile) { return tile->isAnimated(); });
    if (animates && get_mapped() && frameTick_ == 0) {
        // Straight from GTK, 60 times a second: no wrapper of the frame clock on each call.
        frameTick_ = gtk_widget_add_tick_callback(
            GTK_WIDGET(gobj()),
            [](GtkWidget*, GdkFrameClock*, gpointer stack) {
                static_cast<ClipboardDropThumbnailStack*>(stack)->stepFrames();
                return gboolean(G_SOURCE_CONTINUE);
            },
            this, nullptr);
    } else if ((!animates || !get_mapped()) && frameTick_ != 0) {
        gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), frameTick_);
        frameTick_ = 0;
    }
}

void ClipboardDropThumbnailStack::stepFrames()
{
    const auto now = services_.clock.now();
    const int count = int(tiles_.size());
    // Without a window of its own, GTK takes the area in the parent window's
    // coordinates, where the stack's allocation lies.
    const Gtk::Allocation allocation = get_allocation();
    for (int index = 0; index < count; ++index) {
        if (tiles_[std::size_t(index)]->advance(now)) {
            // The tiles in front of it are drawn again inside this square too.
            const Gdk::Rectangle area = tileBounds(index, count);
            queue_draw_area(allocation.get_x() + area.get_x(), allocation.get_y() + area.get_y(), area.get_width(),
                            area.get_height());
        }
    }
}

Gdk::Rectangle ClipboardDropThumbnailStack::tileBounds(int index, int count)
{
    const double angle = rotationAngle(index, count) * std::numbers::pi / 180;
    // Half the turned square's extent, and a pixel for the smoothed edge.
    const double half = tileSide / 2 * (std::abs(std::cos(angle)) + std::abs(std::sin(angle))) + 1;
    const double centreX = width / 2.0 + horizontalOffset(index, count);
    const double centreY = height / 2.0;
    const int left = std::max(0, int(std::floor(centreX - half)));
    const int top = std::max(0, int(std::floor(centreY - half)));
    const int right = std::min(width, int(std::ceil(centreX + half)));
    const int bottom = std::min(height, int(std::ceil(centreY + half)));
    return Gdk::Rectangle(left, top, right - left, bottom - top);
}

void ClipboardDropThumbnailStack::on_realize()
{
    Gtk::DrawingArea::on_realize();
    const Gtk::Allocation allocation = get_allocation();
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_CHILD;
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.x = allocation.get_x();
    attributes.y = allocation.get_y();
    attributes.width = allocation.get_width();
    attributes.height = allocation.get_height();
    attributes.event_mask = int(get_events()) | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                            GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK;
    inputWindow_ = gdk_window_new(get_window()->gobj(), &attributes, GDK_WA_X | GDK_WA_Y);
    gtk_widget_register_window(GTK_WIDGET(gobj()), inputWindow_);
}

void ClipboardDropThumbnailStack::on_size_allocate(Gtk::Allocation& allocation)
{
    Gtk::DrawingArea::on_size_allocate(allocation);
    if (inputWindow_) {
        gdk_window_move_resize(inputWindow_, allocation.get_x(), allocation.get_y(), allocation.get_width(),
                               allocation.get_height());
    }
}

void ClipboardDropThumbnailStack::on_map()
{
    Gtk::DrawingArea::on_map();
    if (inputWindow_) {
        gdk_window_show(inputWindow_);
    }
    // Hidden, the frames stood still: each goes on from where it stopped.
    const auto now = services_.clock.now();
    for (auto& tile : tiles_) {
        tile->frameShownAt = now;
    }
    updateFrameTick();
}

void ClipboardDropThumbnailStack::on_unmap()
{
    if (inputWindow_) {
        gdk_window_hide(inputWindow_);
    }
    Gtk::DrawingArea::on_unmap();
    updateFrameTick();
}

void ClipboardDropThumbnailStack::on_unrealize()
{
    // Made for the window that goes; the pictures stay to make them again.
    for (auto& tile : tiles_) {
        tile->screenFrames.clear();
    }
    if (inputWindow_) {
        gtk_widget_unregister_window(GTK_WIDGET(gobj()), inputWindow_);
        gdk_window_destroy(inputWindow_);
        inputWindow_ = nullptr;
    }
    Gtk::DrawingArea::on_unrealize();
}

void ClipboardDropThumbnailStack::on_style_updated()
{
    Gtk::DrawingArea::on_style_updated();
    // Animations were composed in the colours of their time.
    const TileColors colors = tileColors();
    for (auto& tile : tiles_) {
        if (!tile->frames.empty() && tile->framesColors != colors) {
            tile->animationRequested = false;
            loadAnimation(*tile);
        }
    }
}

ClipboardDropThumbnailStack::TileColors ClipboardDropThumbnailStack::tileColors()
{
    const Gdk::RGBA primary = Drawing::primaryColor(*this);
    const Gdk::RGBA base = Drawing::themeColor(*this, "theme_base_color", Drawing::opaqueColor(1, 1, 1));
    return TileColors{
        .base = {base.get_red(), base.get_green(), base.get_blue()},
        .primary = {primary.get_red(), primary.get_green(), primary.get_blue(), primary.get_alpha()},
    };
}

ClipboardDropThumbnailStack::TileContent ClipboardDropThumbnailStack::tileContent(std::size_t index) const
{
    const Tile& tile = *tiles_.at(index);
    if (tile.isGIF) {
        return tile.frames.empty() ? TileContent::empty : TileContent::animation;
    }
    if (services_.thumbnailCache.thumbnail(tile.file)) {
        return TileContent::thumbnail;
    }
    return services_.thumbnailCache.state(tile.file) == FileThumbnailLoadState::failed ? TileContent::icon
                                                                                       : TileContent::progress;
}

bool ClipboardDropThumbnailStack::tileHasPlayBadge(std::size_t index) const
{
    return tiles_.at(index)->isVideo;
}

std::size_t ClipboardDropThumbnailStack::tileFrameIndex(std::size_t index) const
{
    return tiles_.at(index)->frameIndex;
}

std::optional<fs::path> ClipboardDropThumbnailStack::fileAt(double x, double y) const
{
    const int count = int(tiles_.size());
    for (int index = count - 1; index >= 0; --index) {
        // Back into the tile's own turned square, centred on the origin.
        const double angle = -rotationAngle(index, count) * std::numbers::pi / 180;
        const double dx = x - (width / 2.0 + horizontalOffset(index, count));
        const double dy = y - height / 2.0;
        const double tx = dx * std::cos(angle) - dy * std::sin(angle);
        const double ty = dx * std::sin(angle) + dy * std::cos(angle);
        if (std::abs(tx) <= tileSide / 2 && std::abs(ty) <= tileSide / 2) {
            return tiles_[std::size_t(index)]->file;
        }
    }
    return std::nullopt;
}

bool ClipboardDropThumbnailStack::onQueryTooltip(int x, int y, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip)
{
    const auto file = fileAt(x, y);
    if (!file) {
        return false;
    }
    // A name from outside: plain text.
    tooltip->set_text(file->filename().string());
    return true;
}

void ClipboardDropThumbnailStack::onPressed(int count, double x, double y)
{
    if (count != 2) {
        return;
    }
    if (const auto file = fileAt(x, y); file && services_.openFile) {
        clicks_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
        services_.openFile(*file);
    }
}

bool ClipboardDropThumbnailStack::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    drewProgress_ = false;
    for (std::size_t index = 0; index < tiles_.size(); ++index) {
        drawTile(cr, *tiles_[index], int(index));
    }
    // Frame clock ticks come only while the stack is mapped, so the ring
    // rests while the panel is hidden.
    if (drewProgress_ && spinTick_ == 0) {
        spinTick_ = add_tick_callback(sigc::mem_fun(*this, &ClipboardDropThumbnailStack::onSpinTick));
    }
    return true;
}

bool ClipboardDropThumbnailStack::onSpinTick(const Glib::RefPtr<Gdk::FrameClock>& clock)
{
    if (!drewProgress_) {
        spinTick_ = 0;
        return false;
    }
    constexpr double microsecondsPerTurn = 1e6;
    progressTurn_ = std::fmod(double(clock->get_frame_time()) / microsecondsPerTurn, 1.0);
    queue_draw();
    return true;
}

void ClipboardDropThumbnailStack::drawTile(const Cairo::RefPtr<Cairo::Context>& cr, Tile& tile, int index)
{
    const int count = int(tiles_.size());
    cr->save();
    cr->translate(width / 2.0 + horizontalOffset(index, count), height / 2.0);
    cr->rotate(rotationAngle(index, count) * std::numbers::pi / 180);
    cr->translate(-tileSide / 2, -tileSide / 2);
    const TileContent content = tileContent(std::size_t(index));
    if (content == TileContent::animation) {
        // Composed at the display's pixel size: painted one to one.
        cr->set_source(tile.screenFrame(get_window()), 0, 0);
        cr->paint();
        cr->restore();
        return;
    }
    const Gdk::RGBA primary = Drawing::primaryColor(*this);
    paintTileFace(
        cr, tileColors(),
        [&] {
            switch (content) {
            case TileContent::thumbnail: {
                const auto picture = services_.thumbnailCache.thumbnail(tile.file);
                if (picture != tile.picture) {
                    tile.picture = picture;
                    tile.pictureSurface = Drawing::imageSurface(*picture);
                }
                drawPicture(cr, tile.pictureSurface, tileSide, true);
                break;
            }
            case TileContent::progress:
                drawProgressRing(cr, primary, tileSide, progressTurn_);
                drewProgress_ = true;
                break;
            case TileContent::icon:
                if (!tile.icon) {
                    const auto icon = services_.thumbnailCache.fallbackIcon(tile.file);
                    tile.icon = icon ? Drawing::imageSurface(*icon) : Cairo::RefPtr<Cairo::ImageSurface>();
                }
                if (*tile.icon) {
                    drawPicture(cr, *tile.icon, tileSide, false, 4);
                }
                break;
            case TileContent::animation:
            case TileContent::empty: break;
            }
        },
        tile.isVideo);
    cr->restore();
}

// --- the processing placeholder -------------------------------------------------------

ClipboardDropProcessingThumbnail::ClipboardDropProcessingThumbnail()
{
    get_style_context()->add_class("clipboard-drop-processing-thumbnail");
    set_size_request(ClipboardDropThumbnailStack::width, ClipboardDropThumbnailStack::height);
    add(background_);
    spinner_.set_size_request(16, 16);
    spinner_.set_halign(Gtk::ALIGN_CENTER);
    spinner_.set_valign(Gtk::ALIGN_CENTER);
    spinner_.start();
    add_overlay(spinner_);
    show_all_children();
}

bool ClipboardDropProcessingThumbnail::Background::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    Drawing::roundedRectangle(cr, 0, 0, get_allocated_width(), get_allocated_height(),
                              ClipboardDropThumbnailStack::cornerRadius);
    Drawing::setSourceColor(cr, Drawing::accentColor(*this), 0.08);
    cr->fill();
    return true;
}
