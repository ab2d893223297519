#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <cairomm/surface.h>
#include <gdkmm/rgba.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/gesturemultipress.h>

#include "Core/DropShelf/ClipboardDropItem.h"
#include "Features/DropShelf/ClipboardDropThumbnailStack.h"
#include "Platform/DragSource.h"
#include "Platform/Geometry.h"
#include "Shared/Views/PressOwningDragSurface.h"

// The transparent surface over a shelf row's body while the row is not
// renaming. A press that moves 4 points drags all the entry's files out as
// copies, each shown by a 42-pt square picture fanned out around the
// pointer; a double click with both clicks on the thumbnail slot opens the
// first file. A processing entry, or one without files, is neither dragged
// nor opened; its presses are taken without effect.
//
// The row holds the surface through a shared pointer, and a drag holds it as
// well until the drag ends: a row replaced, removed or renamed meanwhile
// drops its surface, and the drag goes on with the locations it took when it
// began. Points here are in the surface's coordinates (y downwards).
//
// A press here belongs to the entry's drag even when the first motion GTK
// reports is far (a fast hand): the panel's page drag leaves it alone.
class ClipboardDropDragSourceView : public Gtk::EventBox,
                                    public PressOwningDragSurface,
                                    public std::enable_shared_from_this<ClipboardDropDragSourceView> {
public:
    static constexpr double dragThreshold = 4;
    static constexpr double dragImageSide = 42;
    static constexpr double dragImageCornerRadius = 6;
    // Between the frames of consecutive files, for at most three positions.
    static constexpr double fanStep = 11;

    static std::shared_ptr<ClipboardDropDragSourceView> create(ClipboardDropThumbnailServices services,
                                                               const ClipboardDropItem& item);
    ~ClipboardDropDragSourceView() override;

    // The row's entry as it is now; a drag under way keeps what it took.
    void setItem(const ClipboardDropItem& item) { item_ = item; }
    const ClipboardDropItem& item() const { return item_; }
    bool isDragging() const { return dragSource_.isDragging(); }
    // An entry with files that is not processing can be dragged.
    bool ownsPresses() const override { return !item_.isProcessing() && !item_.files.empty(); }

    // At least 4 points apart.
    static bool shouldStartDragging(Platform::Point from, Platform::Point to);
    // The 42 × 42 frame of the file at `index` of `itemCount`, fanned around
    // `centre` and kept inside a surface of the given size.
    static Platform::Rect draggingFrame(int index, int itemCount, Platform::Point centre, double viewWidth,
                                        double viewHeight);
    // The row's thumbnail slot in a surface of this height.
    static Platform::Rect previewOpenRect(double viewHeight);

    // One file's picture: its cached thumbnail, a folder's icon, the file
    // itself as an image, or its icon.
    Cairo::RefPtr<Cairo::ImageSurface> dragImage(const std::filesystem::path& file);
    // `source` scaled to cover the 42-pt square on a rounded card.
    static Cairo::RefPtr<Cairo::ImageSurface> renderDragImage(const Cairo::RefPtr<Cairo::ImageSurface>& source,
                                                              const Gdk::RGBA& background, const Gdk::RGBA& separator);
    // What follows the pointer for a drag from `start`: every file's picture
    // at its frame, in one image.
    Platform::DragIcon dragIcon(Platform::Point start);

private:
    ClipboardDropDragSourceView(ClipboardDropThumbnailServices services, const ClipboardDropItem& item);

    void onPressBegin(double x, double y);
    void onPressUpdate(double offsetX, double offsetY);
    void onPressEnd(double offsetX, double offsetY);
    void startDrag(Platform::Point start);

    ClipboardDropThumbnailServices services_;
    ClipboardDropItem item_;
    // The press not yet taken by a drag or a release.
    std::optional<Platform::Point> press_;
    // The press's place in a run of clicks: 2 for the second click of a double click.
    int pressCount_ = 0;
    Glib::RefPtr<Gtk::GestureDrag> pressGesture_;
    Glib::RefPtr<Gtk::GestureMultiPress> clickCounter_;
    Platform::DragSource dragSource_;
    // Held from the start of a drag until it ended.
    std::shared_ptr<ClipboardDropDragSourceView> keptForDrag_;
};
