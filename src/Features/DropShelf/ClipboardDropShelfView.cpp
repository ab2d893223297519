#include "Features/DropShelf/ClipboardDropShelfView.h"

#include <algorithm>

#include <cairomm/surface.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>

#include "Shared/Views/Drawing.h"

namespace {

// The popup's shadow: black at 18 %, 14 px soft and 8 px down, in rings that
// fade outwards, around a popup of this rectangle.
void drawPopupShadow(const Cairo::RefPtr<Cairo::Context>& cr, double left, double top, double width, double height)
{
    for (int ring = 14; ring > 0; ring -= 2) {
        Drawing::roundedRectangle(cr, left - ring / 2.0, top + 8 - ring / 2.0, width + ring, height + ring,
                                  8 + ring / 2.0);
        cr->set_source_rgba(0, 0, 0, 0.18 / 7);
        cr->fill();
    }
}

}  // namespace

// While a popup is open it lies in this catcher, which fills the shelf: a
// click beside the popup closes it, a click on the popup stays with it.
class ClipboardDropShelfView::PopupClickCatcher : public Gtk::EventBox {
public:
    explicit PopupClickCatcher(ClipboardDropShelfView& shelf) : shelf_(shelf)
    {
        set_visible_window(false);
        set_above_child(false);
        add_events(Gdk::BUTTON_PRESS_MASK);
    }

    // The popup's rectangle in the catcher; empty without one.
    Gdk::Rectangle popupRectangle()
    {
        auto* popup = get_child();
        if (popup == nullptr) {
            return {};
        }
        int left = 0;
        int top = 0;
        popup->translate_coordinates(*this, 0, 0, left, top);
        return {left, top, popup->get_allocated_width(), popup->get_allocated_height()};
    }

private:
    bool on_button_press_event(GdkEventButton*) override
    {
        // The press may come through a child's window: the pointer in the catcher's coordinates.
        int x = 0;
        int y = 0;
        get_pointer(x, y);
        const Gdk::Rectangle popup = popupRectangle();
        const bool inside = x >= popup.get_x() && x < popup.get_x() + popup.get_width() && y >= popup.get_y() &&
                            y < popup.get_y() + popup.get_height();
        if (!inside) {
            // Deferred: the press being handled must not see its catcher emptied.
            Glib::signal_idle().connect_once(sigc::track_obj([this] { shelf_.closePopup(); }, *this));
        }
        return true;
    }

    ClipboardDropShelfView& shelf_;
};

// The layer above the list that shows the popup: the open one with its
// shadow, or the picture of a closed one while it fades out. While a popup
// is open, its catcher takes the clicks; while one fades out, the overlay
// passes them through the layer to the list. (Only then: GTK finds no
// tooltips in a layer it passes the pointer through.)
class ClipboardDropShelfView::PopupLayer : public Gtk::Box {
public:
    PopupLayer(ClipboardDropShelfView& shelf, PopupClickCatcher& catcher) : shelf_(shelf), catcher_(catcher)
    {
        set_app_paintable(true);
        get_style_context()->add_class("clipboard-drop-popup-layer");
        pack_start(catcher_, Gtk::PACK_EXPAND_WIDGET);
    }

    // The popup as it looks now, shadow included, the size of the layer.
    Cairo::RefPtr<Cairo::ImageSurface> picture()
    {
        const int scale = get_scale_factor();
        auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, get_allocated_width() * scale,
                                                   get_allocated_height() * scale);
        cairo_surface_set_device_scale(surface->cobj(), scale, scale);
        auto cr = Cairo::Context::create(surface);
        drawPopup(cr);
        pictureAnchor_ = anchor();
        return surface;
    }

private:
    // The popup's top right corner, where it grows from and shrinks to.
    std::pair<double, double> anchor()
    {
        const Gdk::Rectangle popup = catcher_.popupRectangle();
        int left = 0;
        int top = 0;
        catcher_.translate_coordinates(*this, popup.get_x(), popup.get_y(), left, top);
        return {double(left + popup.get_width()), double(top)};
    }

    void drawPopup(const Cairo::RefPtr<Cairo::Context>& cr)
    {
        const Gdk::Rectangle popup = catcher_.popupRectangle();
        if (popup.get_width() > 0) {
            int left = 0;
            int top = 0;
            catcher_.translate_coordinates(*this, popup.get_x(), popup.get_y(), left, top);
            drawPopupShadow(cr, left, top, popup.get_width(), popup.get_height());
        }
        Gtk::Box::on_draw(cr);
    }

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override
    {
        const double presence = shelf_.popupPresence();
        const auto& picture = shelf_.fadingPicture_;
        if (!picture && presence >= 1) {
            drawPopup(cr);
            return false;
        }
        const auto [anchorX, anchorY] = picture ? pictureAnchor_ : anchor();
        cr->save();
        if (picture) {
            cr->set_source(picture, 0, 0);
        } else {
            cr->push_group();
            drawPopup(cr);
            cr->pop_group_to_source();
        }
        // Grown from (or shrunk to) the top right corner, and as opaque as it is in.
        const double scale = popupSmallestScale + (1 - popupSmallestScale) * presence;
        auto pattern = cr->get_source();
        Cairo::Matrix matrix = Cairo::identity_matrix();
        pattern->get_matrix(matrix);
        matrix.translate(anchorX, anchorY);
        matrix.scale(1 / scale, 1 / scale);
        matrix.translate(-anchorX, -anchorY);
        pattern->set_matrix(matrix);
        cr->paint_with_alpha(std::clamp(presence, 0.0, 1.0));
        cr->restore();
        return false;
    }

    ClipboardDropShelfView& shelf_;
    PopupClickCatcher& catcher_;
    std::pair<double, double> pictureAnchor_{0, 0};
};

ClipboardDropShelfView::ClipboardDropShelfView(bool isDropTargeted, ClipboardPanelStore& store,
                                               ClipboardPanelScrollResetCenter& scrollResetCenter,
                                               ClipboardDropThumbnailServices thumbnailServices)
    : store_(store),
      thumbnailServices_(std::move(thumbnailServices)),
      isDropTargeted_(isDropTargeted),
      emptyState_(Gtk::make_managed<ClipboardEmptyStateView>(emptySymbol, emptyTitle, emptyMessage)),
      list_(*emptyState_)
{
    get_style_context()->add_class("clipboard-drop-shelf");
    set_hexpand(true);
    set_vexpand(true);
    set_app_paintable(true);

    // Rows 7 px apart inside an 8-px margin; the shelf keeps GTK's overlay
    // scrollbars, and both its pages ask for the larger size.
    list_.rowsBox().set_spacing(7);
    list_.rowsBox().set_margin_top(8);
    list_.rowsBox().set_margin_bottom(8);
    list_.rowsBox().set_margin_start(8);
    list_.rowsBox().set_margin_end(8);
    list_.scroller().set_overlay_scrolling(true);
    list_.set_homogeneous(true);
    add(list_);

    clickCatcher_ = Gtk::make_managed<PopupClickCatcher>(*this);
    clickCatcher_->set_no_show_all(true);
    popupLayer_ = Gtk::make_managed<PopupLayer>(*this, *clickCatcher_);
    popupLayer_->set_no_show_all(true);
    add_overlay(*popupLayer_);

    itemsConnection_ =
        store_.signalDropItemsChanged().connect(sigc::mem_fun(*this, &ClipboardDropShelfView::reloadRows));
    resetConnection_ =
        scrollResetCenter.signalResetTokenChanged().connect(sigc::mem_fun(*this, &ClipboardDropShelfView::scrollToTop));
    list_.show_all();
    reloadRows();
}

ClipboardDropShelfView::~ClipboardDropShelfView()
{
    itemsConnection_.disconnect();
    resetConnection_.disconnect();
}

void ClipboardDropShelfView::setDropTargeted(bool targeted)
{
    if (isDropTargeted_ == targeted) {
        return;
    }
    isDropTargeted_ = targeted;
    queue_draw();
}

bool ClipboardDropShelfView::showsEmptyState() const
{
    return list_.showsEmpty();
}

std::vector<std::string> ClipboardDropShelfView::lineTexts() const
{
    std::vector<std::string> texts;
    for (const ClipboardDropItemRow* row : rows_.inOrder()) {
        texts.push_back(ClipboardDropItemRow::primaryName(row->item()));
    }
    return texts;
}

const ClipboardDropItem* ClipboardDropShelfView::findItem(const std::string& id) const
{
    const auto& items = store_.dropItems();
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const ClipboardDropItem& item) { return item.id == id; });
    return found != items.end() ? &*found : nullptr;
}

void ClipboardDropShelfView::reloadRows()
{
    rows_.reload(
        store_.dropItems(), [](ClipboardDropItemRow& row, const ClipboardDropItem& item) { row.update(item); },
        [this](const ClipboardDropItem& item) { return makeRow(item); });
    list_.showEmpty(rows_.empty());

    std::vector<std::string> ids;
    for (const auto& item : store_.dropItems()) {
        ids.push_back(item.id);
    }
    if (ids != itemIDs_) {
        itemIDs_ = std::move(ids);
        pruneActivePopup();
    }
    // The popup layer is drawn only while its entry is on the shelf, or while
    // a closed popup fades out.
    popupLayer_->set_visible((popup_ != nullptr && popupItemID_ && findItem(*popupItemID_) != nullptr) ||
                             fadingPicture_);
}

std::unique_ptr<ClipboardDropItemRow> ClipboardDropShelfView::makeRow(const ClipboardDropItem& item)
{
    const std::string id = item.id;
    ClipboardDropItemRow::Actions actions{
        .onDelete = [this, id] { deleteItem(id); },
        .onRenameCommit =
            [this, id](const std::string& baseName) {
                // The row's field is still handling the key or click: the
                // rename (and the reload it brings) comes right after.
                Glib::signal_idle().connect_once(sigc::track_obj(
                    [this, id, baseName] {
                        setRenamingDropItemID(std::nullopt);
                        store_.renameDropItem(id, baseName);
                    },
                    *this));
            },
        .onRenameCancel =
            [this] {
                Glib::signal_idle().connect_once(
                    sigc::track_obj([this] { setRenamingDropItemID(std::nullopt); }, *this));
            },
        .onRequestPopup =
            [this, id](ClipboardDropTransformPopupKind kind) {
                if (const ClipboardDropItem* current = findItem(id)) {
                    presentPopup(kind, *current);
                }
            },
    };
    auto row = std::make_unique<ClipboardDropItemRow>(item, store_, thumbnailServices_, std::move(actions));
    row->setRenaming(renamingDropItemID_ == id);
    return row;
}

void ClipboardDropShelfView::deleteItem(const std::string& id)
{
    if (popupItemID_ == id) {
        closePopup();
    }
    if (renamingDropItemID_ == id) {
        setRenamingDropItemID(std::nullopt);
    }
    store_.deleteDropItem(id);
}

void ClipboardDropShelfView::transform(const std::string& id, const ClipboardDropTransformOperation& operation)
{
    if (transformHandler_) {
        transformHandler_(id, operation);
    }
    // The result's placeholder comes in at the top of the list: it is shown
    // there, and the rows do not shift under the pointer as further entries
    // come in above them.
    scrollToTop();
}

void ClipboardDropShelfView::setRenamingDropItemID(std::optional<std::string> id)
{
    if (renamingDropItemID_ == id) {
        return;
    }
    if (renamingDropItemID_) {
        if (auto* row = rows_.find(*renamingDropItemID_)) {
            row->setRenaming(false);
        }
    }
    renamingDropItemID_ = std::move(id);
    if (renamingDropItemID_) {
        if (auto* row = rows_.find(*renamingDropItemID_)) {
            row->setRenaming(true);
        }
    }
}

bool ClipboardDropShelfView::offers(ClipboardDropTransformPopupKind kind, const ClipboardDropItem& item) const
{
    switch (kind) {
    case ClipboardDropTransformPopupKind::actions:
        return !store_.conversionTargets(item).empty() || store_.canCompressDropItem(item) ||
               store_.canResizeDropItem(item) || store_.canRenameDropItem(item);
    case ClipboardDropTransformPopupKind::conversion: return !store_.conversionTargets(item).empty();
    case ClipboardDropTransformPopupKind::compression: return store_.canCompressDropItem(item);
    case ClipboardDropTransformPopupKind::resize: return store_.canResizeDropItem(item);
    }
    return false;
}

void ClipboardDropShelfView::presentPopup(ClipboardDropTransformPopupKind kind, const ClipboardDropItem& item)
{
    if (!offers(kind, item)) {
        return;
    }
    // A page of the same entry's open popup: the popup turns to it and keeps its choices.
    if (popup_ != nullptr && popupItemID_ == item.id) {
        popup_->setKind(kind);
        return;
    }
    // At most one popup: one open, or one fading out, goes at once.
    discardPopup();
    const std::string id = item.id;
    ClipboardDropTransformPopup::Callbacks callbacks{
        .onSelectKind =
            [this, id](ClipboardDropTransformPopupKind next) {
                if (const ClipboardDropItem* current = findItem(id)) {
                    presentPopup(next, *current);
                }
            },
        .onRename =
            [this, id] {
                closePopup();
                Glib::signal_idle().connect_once(sigc::track_obj([this, id] { setRenamingDropItemID(id); }, *this));
            },
        .onConvert =
            [this, id](ClipboardDropConversionTarget target) {
                closePopup();
                transform(id, ClipboardDropTransformOperation::convert(target));
            },
        .onCompress =
            [this, id](ClipboardDropCompressionStrength strength) {
                closePopup();
                transform(id, ClipboardDropTransformOperation::compress(strength));
            },
        .onResize =
            [this, id](double scale) {
                closePopup();
                transform(id, ClipboardDropTransformOperation::resize(scale));
            },
        .onDismiss = [this] { closePopup(); },
    };
    popup_ = Gtk::make_managed<ClipboardDropTransformPopup>(
        kind, item, store_.conversionTargets(item), store_.canCompressDropItem(item), store_.canResizeDropItem(item),
        store_.canRenameDropItem(item), std::move(callbacks));
    popupItemID_ = id;
    // Its shadow follows it when a page changes its size.
    popup_->signal_size_allocate().connect([this](Gtk::Allocation&) { popupLayer_->queue_draw(); });
    clickCatcher_->add(*popup_);
    set_overlay_pass_through(*popupLayer_, false);
    popup_->show();
    clickCatcher_->show();
    popupLayer_->show();
    // In from nothing, or from as far as a popup fading out had gone.
    popupTransition_.slide(1, popupTransitionSeconds);
}

void ClipboardDropShelfView::closePopup()
{
    if (popup_ == nullptr) {
        return;
    }
    // It fades out as a picture: the clicks that come meanwhile reach the
    // list under it, as they would with the popup gone.
    if (get_mapped() && popupLayer_->get_mapped()) {
        fadingPicture_ = popupLayer_->picture();
        set_overlay_pass_through(*popupLayer_, true);
    }
    removeOpenPopup();
    popupTransition_.slide(0, popupTransitionSeconds);
}

// Takes the open popup out of the shelf. It may be handling the click that
// closes it: it is deleted afterwards.
void ClipboardDropShelfView::removeOpenPopup()
{
    clickCatcher_->hide();
    Gtk::Widget* closed = popup_;
    clickCatcher_->remove();
    popup_ = nullptr;
    popupItemID_.reset();
    Glib::signal_idle().connect_once([closed] { delete closed; });
}

// The open popup, or the picture of one fading out, goes at once.
void ClipboardDropShelfView::discardPopup()
{
    fadingPicture_.clear();
    if (popup_ != nullptr) {
        removeOpenPopup();
    }
    popupLayer_->hide();
}

void ClipboardDropShelfView::popupTransitionStepped()
{
    if (!popupTransition_.isRunning() && popupTransition_.value() <= 0) {
        fadingPicture_.clear();
        if (popup_ == nullptr) {
            popupLayer_->hide();
        }
    }
    popupLayer_->queue_draw();
}

void ClipboardDropShelfView::pruneActivePopup()
{
    const auto isReady = [this](const std::optional<std::string>& id) {
        const ClipboardDropItem* item = id ? findItem(*id) : nullptr;
        return item != nullptr && !item->isProcessing();
    };
    if (popupItemID_ && !isReady(popupItemID_)) {
        closePopup();
    }
    if (renamingDropItemID_ && !isReady(renamingDropItemID_)) {
        setRenamingDropItemID(std::nullopt);
    }
}

void ClipboardDropShelfView::scrollToTop()
{
    const auto adjustment = list_.scroller().get_vadjustment();
    adjustment->set_value(adjustment->get_lower());
}

bool ClipboardDropShelfView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double width = get_allocated_width();
    const double height = get_allocated_height();
    const Gdk::RGBA& tint = isDropTargeted_ ? colors_.accent() : colors_.primary();

    // The style's own background first, as every widget draws it, then the tint.
    get_style_context()->render_background(cr, 0, 0, width, height);
    // A redraw of a small part (a thumbnail's next frame) inside the outline
    // and clear of its rounded corners is all tint: no path to trace.
    constexpr double radius = 9;
    if (Drawing::clipClearOfRoundedEdges(cr, 1, 1, width - 2, height - 2, radius)) {
        cr->save();
        Drawing::setSourceColor(cr, tint, isDropTargeted_ ? 0.12 : 0.025);
        cr->paint();
        cr->restore();
        return Gtk::Overlay::on_draw(cr);
    }
    cr->save();
    Drawing::roundedRectangle(cr, 0.5, 0.5, width - 1, height - 1, radius);
    Drawing::setSourceColor(cr, tint, isDropTargeted_ ? 0.12 : 0.025);
    cr->fill_preserve();
    Drawing::setSourceColor(cr, tint, isDropTargeted_ ? 0.65 : 0.08);
    cr->set_line_width(1);
    cr->set_dash(std::vector<double>{5, 4}, 0);
    cr->stroke();
    cr->restore();
    return Gtk::Overlay::on_draw(cr);
}
