#include "Features/DropShelf/ClipboardDropThumbnailStack.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include <glibmm/main.h>
#include <gdkmm/frameclock.h>
#include <gtkmm/tooltip.h>

#include "Platform/MainLoop.h"
#include "Platform/Media.h"
#include "Shared/Views/Drawing.h"

namespace fs = std::filesystem;

namespace {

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

}  // namespace

struct ClipboardDropThumbnailStack::Tile : public sigc::trackable {
    fs::path file;
    bool isGIF = false;
    bool isVideo = false;
    // The cache's picture and its surface, made again only when the picture changes.
    FileThumbnailCache::Image picture;
    Cairo::RefPtr<Cairo::ImageSurface> pictureSurface;
    std::optional<Cairo::RefPtr<Cairo::ImageSurface>> icon;
    // An animated GIF's frames, loaded once; empty while loading or when it cannot be read.
    bool animationRequested = false;
    std::vector<Cairo::RefPtr<Cairo::ImageSurface>> frames;
    std::vector<std::chrono::milliseconds> delays;
    std::size_t frameIndex = 0;
    Platform::ClockTimer frameTimer;
};

ClipboardDropThumbnailStack::ClipboardDropThumbnailStack(ClipboardDropThumbnailServices services,
                                                         std::vector<fs::path> files)
    : services_(std::move(services))
{
    get_style_context()->add_class("clipboard-drop-thumbnail-stack");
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
    const int side = int(std::ceil(tileSide * std::max(1, get_scale_factor())));
    Platform::runInBackground<std::optional<Platform::Thumbnailer::Animation>>(
        [&thumbnailer = services_.thumbnailer, file = tile.file, side](std::stop_token) {
            return thumbnailer.animation(file, Platform::PixelSize{side, side});
        },
        {},
        sigc::track_obj(
            [this, tilePointer = &tile](std::optional<Platform::Thumbnailer::Animation> animation) {
                if (animation) {
                    for (const auto& frame : animation->frames) {
                        tilePointer->frames.push_back(Drawing::imageSurface(frame));
                    }
                    tilePointer->delays = std::move(animation->delays);
                    if (tilePointer->frames.size() > 1) {
                        tilePointer->frameTimer = services_.clock.schedule(
                            tilePointer->delays.front(), [this, tilePointer] { showNextFrame(tilePointer); });
                    }
                }
                queue_draw();
            },
            *this, tile));
}

void ClipboardDropThumbnailStack::showNextFrame(Tile* tile)
{
    tile->frameIndex = (tile->frameIndex + 1) % tile->frames.size();
    tile->frameTimer = services_.clock.schedule(tile->delays[tile->frameIndex], [this, tile] { showNextFrame(tile); });
    queue_draw();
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

bool ClipboardDropThumbnailStack::tileHasPlayBadge(std::size_t index) const { return tiles_.at(index)->isVideo; }

std::size_t ClipboardDropThumbnailStack::tileFrameIndex(std::size_t index) const { return tiles_.at(index)->frameIndex; }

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
    const Gdk::RGBA primary = Drawing::primaryColor(*this);
    cr->save();
    cr->translate(width / 2.0 + horizontalOffset(index, count), height / 2.0);
    cr->rotate(rotationAngle(index, count) * std::numbers::pi / 180);
    cr->translate(-tileSide / 2, -tileSide / 2);

    cr->save();
    Drawing::roundedRectangle(cr, 0, 0, tileSide, tileSide, cornerRadius);
    cr->clip();
    // An opaque base first, so the tiles behind do not show through.
    const auto context = get_style_context();
    Gdk::RGBA base;
    if (!context->lookup_color("theme_base_color", base)) {
        base.set_rgba(1, 1, 1, 1);
    }
    Drawing::setSourceColor(cr, base, 1);
    cr->paint();
    Drawing::setSourceColor(cr, primary, 0.045);
    cr->paint();
    switch (tileContent(std::size_t(index))) {
    case TileContent::animation:
        drawPicture(cr, tile.frames[tile.frameIndex], tileSide, true);
        break;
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
    case TileContent::empty:
        break;
    }
    cr->restore();

    if (tile.isVideo) {
        drawPlayBadge(cr, tileSide);
    }
    Drawing::roundedRectangle(cr, 0.5, 0.5, tileSide - 1, tileSide - 1, cornerRadius);
    Drawing::setSourceColor(cr, primary, 0.12);
    cr->set_line_width(1);
    cr->stroke();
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
