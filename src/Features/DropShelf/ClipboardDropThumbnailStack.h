#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <cairomm/surface.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/gesturemultipress.h>
#include <gtkmm/overlay.h>
#include <gtkmm/spinner.h>

#include "Core/DropShelf/ClipboardDropItem.h"
#include "Core/DropShelf/FileThumbnailCache.h"
#include "Platform/Clock.h"
#include "Platform/Thumbnailer.h"

// What the shelf's thumbnails work with.
struct ClipboardDropThumbnailServices {
    FileThumbnailCache& thumbnailCache;
    // Animated GIFs: their frames are made here, once per tile, on a worker.
    Platform::Thumbnailer& thumbnailer;
    // Steps the animated GIFs' frames.
    Platform::Clock& clock;
    // A double click on a tile opens its file.
    std::function<void(const std::filesystem::path&)> openFile;
};

// The thumbnail slot of a shelf row, 58 × 42: up to three 34-pt tiles fanned
// out, the later ones in front. GTK 3 cannot turn widgets, so one Cairo
// widget draws them all. A tile shows its file's thumbnail from the shared
// cache (filling the tile), a progress ring while it is pending, its type's
// icon once it failed, or, for a GIF, its frames in turn on the clock; movie
// files carry a play badge. A tile's tooltip is its file's name on disk.
class ClipboardDropThumbnailStack : public Gtk::DrawingArea {
public:
    static constexpr int width = 58;
    static constexpr int height = 42;
    static constexpr double tileSide = 34;
    static constexpr double cornerRadius = 6;

    // The theme colours a tile is drawn in, as plain values a worker can use.
    struct TileColors {
        std::array<double, 3> base{1, 1, 1};
        std::array<double, 4> primary{0, 0, 0, 1};
        bool operator==(const TileColors&) const = default;
    };

    ClipboardDropThumbnailStack(ClipboardDropThumbnailServices services, std::vector<std::filesystem::path> files);
    ~ClipboardDropThumbnailStack() override;

    // Keeps the tiles of files that stay (a GIF goes on where it was).
    void setFiles(std::vector<std::filesystem::path> files);

    // A tile's tilt in degrees and horizontal shift in points, for `count` tiles.
    static double rotationAngle(int index, int count);
    static double horizontalOffset(int index, int count);
    // The part of the widget a tile covers, turned and smoothed edge included:
    // what a GIF's next frame redraws.
    static Gdk::Rectangle tileBounds(int index, int count);

    // What a tile shows now.
    enum class TileContent { animation, thumbnail, progress, icon, empty };
    std::size_t tileCount() const { return tiles_.size(); }
    TileContent tileContent(std::size_t index) const;
    bool tileHasPlayBadge(std::size_t index) const;
    // The frame a GIF tile shows; 0 for others.
    std::size_t tileFrameIndex(std::size_t index) const;
    // Whether the GIFs' frames are being stepped: only while the stack is
    // mapped and one of its tiles has frames to step through.
    bool isAnimating() const { return frameTick_ != 0; }
    // The file of the frontmost tile under a point of the widget; nothing outside every tile.
    std::optional<std::filesystem::path> fileAt(double x, double y) const;
    // The progress ring turns once a second while a tile waits for its
    // thumbnail and the stack is on screen; `progressTurn` is where it
    // stands, in turns from 0 to 1.
    bool isSpinning() const { return spinTick_ != 0; }
    double progressTurn() const { return progressTurn_; }

private:
    struct Tile;

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    bool onQueryTooltip(int x, int y, bool keyboard, const Glib::RefPtr<Gtk::Tooltip>& tooltip);
    void onPressed(int count, double x, double y);
    void drawTile(const Cairo::RefPtr<Cairo::Context>& cr, Tile& tile, int index);
    void requestThumbnails();
    void loadAnimation(Tile& tile);
    void updateFrameTick();
    // Moves each GIF tile on to the frame due now; redraws the tiles that changed.
    void stepFrames();
    bool onSpinTick(const Glib::RefPtr<Gdk::FrameClock>& clock);
    void on_realize() override;
    void on_unrealize() override;
    void on_map() override;
    void on_unmap() override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    void on_style_updated() override;
    TileColors tileColors();

    ClipboardDropThumbnailServices services_;
    // The stack draws into its parent's window: a window of its own would
    // make each GIF frame cost GTK a window's worth of work. Clicks and the
    // pointer come through this input-only window over the stack instead.
    // Owned by GDK from its creation to its destruction in `on_unrealize`.
    GdkWindow* inputWindow_ = nullptr;
    std::vector<std::unique_ptr<Tile>> tiles_;
    Glib::RefPtr<Gtk::GestureMultiPress> clicks_;
    sigc::connection thumbnailsConnection_;
    sigc::connection loadingConnection_;
    sigc::connection failedConnection_;
    // A tick callback of the frame clock while a GIF tile animates and the
    // stack is mapped: its frames change only on the frames the window draws.
    guint frameTick_ = 0;
    // A tick callback of the frame clock while a ring is drawn: none while
    // the stack is hidden or no tile waits.
    guint spinTick_ = 0;
    double progressTurn_ = 0;
    bool drewProgress_ = false;
};

// The thumbnail slot of an entry being processed: an accent-tinted rounded
// square with a spinner.
class ClipboardDropProcessingThumbnail : public Gtk::Overlay {
public:
    ClipboardDropProcessingThumbnail();

private:
    class Background : public Gtk::DrawingArea {
        bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    };
    Background background_;
    Gtk::Spinner spinner_;
};
