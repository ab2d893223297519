#include "Features/DropShelf/ClipboardDropShelfView.h"

#include <algorithm>

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>

#include "Shared/Views/Drawing.h"

// The layer above the list while a popup is open: it takes every click
// beside the popup (which closes it) and draws the popup's shadow.
class ClipboardDropShelfView::PopupLayer : public Gtk::EventBox {
public:
    explicit PopupLayer(ClipboardDropShelfView& shelf) : shelf_(shelf)
    {
        set_visible_window(false);
        set_above_child(false);
        set_app_paintable(true);
        add_events(Gdk::BUTTON_PRESS_MASK);
        get_style_context()->add_class("clipboard-drop-popup-layer");
    }

private:
    bool insidePopup(double x, double y)
    {
        auto* popup = get_child();
        if (popup == nullptr) {
            return false;
        }
        int left = 0;
        int top = 0;
        popup->translate_coordinates(*this, 0, 0, left, top);
        return x >= left && x < left + popup->get_allocated_width() && y >= top &&
               y < top + popup->get_allocated_height();
    }

    bool on_button_press_event(GdkEventButton*) override
    {
        // The press may come through a child's window: the pointer in the layer's coordinates.
        int x = 0;
        int y = 0;
        get_pointer(x, y);
        if (!insidePopup(x, y)) {
            // Deferred: the press being handled must not see its layer go.
            Glib::signal_idle().connect_once([&shelf = shelf_] { shelf.closePopup(); });
        }
        return true;
    }

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override
    {
        if (auto* popup = get_child(); popup != nullptr) {
            int left = 0;
            int top = 0;
            popup->translate_coordinates(*this, 0, 0, left, top);
            const double width = popup->get_allocated_width();
            const double height = popup->get_allocated_height();
            // Black at 18 %, 14 px soft and 8 px down, in rings that fade outwards.
            for (int ring = 14; ring > 0; ring -= 2) {
                Drawing::roundedRectangle(cr, left - ring / 2.0, top + 8 - ring / 2.0, width + ring, height + ring,
                                          8 + ring / 2.0);
                cr->set_source_rgba(0, 0, 0, 0.18 / 7);
                cr->fill();
            }
        }
        return Gtk::EventBox::on_draw(cr);
    }

    ClipboardDropShelfView& shelf_;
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

    popupLayer_ = Gtk::make_managed<PopupLayer>(*this);
    popupLayer_->set_no_show_all(true);
    add_overlay(*popupLayer_);

    itemsConnection_ = store_.signalDropItemsChanged().connect(sigc::mem_fun(*this, &ClipboardDropShelfView::reloadRows));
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

bool ClipboardDropShelfView::showsEmptyState() const { return list_.showsEmpty(); }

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
    const auto found = std::find_if(items.begin(), items.end(), [&](const ClipboardDropItem& item) { return item.id == id; });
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
    // The popup layer is drawn only while its entry is on the shelf.
    popupLayer_->set_visible(popup_ != nullptr && popupItemID_ && findItem(*popupItemID_) != nullptr);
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
    closePopup();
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
                Glib::signal_idle().connect_once(
                    sigc::track_obj([this, id] { setRenamingDropItemID(id); }, *this));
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
    popup_ = Gtk::make_managed<ClipboardDropTransformPopup>(kind, item, store_.conversionTargets(item),
                                                            store_.canCompressDropItem(item),
                                                            store_.canResizeDropItem(item),
                                                            store_.canRenameDropItem(item), std::move(callbacks));
    popupItemID_ = id;
    // Its shadow follows it when a page changes its size.
    popup_->signal_size_allocate().connect([this](Gtk::Allocation&) { popupLayer_->queue_draw(); });
    popupLayer_->add(*popup_);
    popup_->show();
    popupLayer_->show();
}

void ClipboardDropShelfView::closePopup()
{
    if (popup_ == nullptr) {
        return;
    }
    popupLayer_->hide();
    // The popup may be handling the click that closes it: it goes afterwards.
    Gtk::Widget* closed = popup_;
    popupLayer_->remove();
    popup_ = nullptr;
    popupItemID_.reset();
    Glib::signal_idle().connect_once([closed] { delete closed; });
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
    const Gdk::RGBA primary = Drawing::primaryColor(*this);
    const Gdk::RGBA accent = Drawing::accentColor(*this);
    const Gdk::RGBA& tint = isDropTargeted_ ? accent : primary;

    // The style's own background first, as every widget draws it, then the tint.
    get_style_context()->render_background(cr, 0, 0, width, height);
    cr->save();
    Drawing::roundedRectangle(cr, 0.5, 0.5, width - 1, height - 1, 9);
    Drawing::setSourceColor(cr, tint, isDropTargeted_ ? 0.12 : 0.025);
    cr->fill_preserve();
    Drawing::setSourceColor(cr, tint, isDropTargeted_ ? 0.65 : 0.08);
    cr->set_line_width(1);
    cr->set_dash(std::vector<double>{5, 4}, 0);
    cr->stroke();
    cr->restore();
    return Gtk::Overlay::on_draw(cr);
}
