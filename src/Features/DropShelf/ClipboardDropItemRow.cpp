/*
 * Builds one shelf row as a horizontal box of two parts: a body and a column of two buttons. The
 * body paints the rounded background and the converted entry's bar, holds the thumbnail slot and
 * the name and detail lines, and carries the drag-out surface as an overlay. `update` copies the
 * entry and then refreshes the name and extension chip, the thumbnail slot, the detail line and
 * the button column in turn, before passing the entry to the drag surface. A drag under way may
 * share that surface, so it is only added or removed through `placeDragSource`: removed while
 * renaming and when the row is destroyed, and made anew when renaming ends. Clicks and renames
 * leave through the `Actions` callbacks, and an empty callback is simply skipped.
 */
#include "Features/DropShelf/ClipboardDropItemRow.h"

#include <algorithm>
#include <filesystem>

#include <glibmm/ustring.h>
#include <gtkmm/overlay.h>

#include "Platform/SymbolIcon.h"
#include "Shared/Views/Drawing.h"
#include "Shared/Views/ThemeColors.h"

namespace {

// The width of the action column and of both its buttons.
constexpr int columnWidth = 34;
constexpr int columnButtonHeight = 24;

std::vector<std::filesystem::path> leadingFiles(const ClipboardDropItem& item)
{
    std::vector<std::filesystem::path> files;
    // At most the first three files go to the stack.
    for (std::size_t index = 0; index < item.files.size() && index < 3; ++index) {
        files.push_back(item.files[index].cachedURL);
    }
    return files;
}

// Paints a column button's rounded face before the button draws its label.
void paintColumnButton(Gtk::Button& button, const Cairo::RefPtr<Cairo::Context>& cr, double fillAlpha,
                       double outlineAlpha)
{
    const double width = button.get_allocated_width();
    const double height = button.get_allocated_height();
    // Inset by half a pixel for a crisp 1-px outline. `fill_preserve` keeps the path for the
    // stroke, and an outline alpha of 0 leaves it invisible.
    Drawing::roundedRectangle(cr, 0.5, 0.5, width - 1, height - 1, 5);
    Drawing::setSourceColor(cr, Drawing::primaryColor(button), fillAlpha);
    cr->fill_preserve();
    Drawing::setSourceColor(cr, Drawing::accentColor(button), outlineAlpha);
    cr->set_line_width(1);
    cr->stroke();
}

}  // namespace

// The entry's body: its rounded, nearly opaque background and, for a
// converted entry, the accent bar at its leading edge; the drag-out surface
// lies over it.
class ClipboardDropItemRow::Body : public Gtk::Overlay {
public:
    // App-paintable, so `on_draw` paints the background itself.
    explicit Body(ClipboardDropItemRow& row) : row_(row) { set_app_paintable(true); }

private:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override
    {
        const double width = get_allocated_width();
        const double height = get_allocated_height();
        constexpr double radius = 8;
        Drawing::setSourceColor(cr, colors_.windowBackground(), 0.9);
        // A thumbnail's next frame redraws a small square clear of the corners.
        if (Drawing::clipClearOfRoundedEdges(cr, 0, 0, width, height, radius)) {
            cr->paint();
        } else {
            Drawing::roundedRectangle(cr, 0, 0, width, height, radius);
            cr->fill();
        }
        if (row_.item_.isConverted) {
            // A 3 × 34 bar at x = 8, centred: in a 54-pt row its top is at 10.
            Drawing::roundedRectangle(cr, 8, (height - 34) / 2, 3, 34, 1.5);
            Drawing::setSourceColor(cr, colors_.accent(), 0.28);
            cr->fill();
        }
        // Chained last, so the content and the drag overlay draw over the background.
        return Gtk::Overlay::on_draw(cr);
    }

    ClipboardDropItemRow& row_;
    ThemeColors colors_{*this};
};

ClipboardDropItemRow::ClipboardDropItemRow(const ClipboardDropItem& item, ClipboardPanelStore& store,
                                           ClipboardDropThumbnailServices thumbnailServices, Actions actions)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 7),
      item_(item),
      store_(store),
      thumbnailServices_(std::move(thumbnailServices)),
      actions_(std::move(actions)),
      renameField_([this] { commitRename(); },
                   [this] {
                       // The field's second callback is its cancel; its first commits through
                       // `commitRename`.
                       if (actions_.onRenameCancel) {
                           actions_.onRenameCancel();
                       }
                   })
{
    get_style_context()->add_class("clipboard-drop-item-row");
    // Fixes only the height, at 54; the container decides the width.
    set_size_request(-1, rowHeight);

    body_ = Gtk::make_managed<Body>(*this);
    body_->set_hexpand(true);
    content_.set_margin_start(12);
    content_.set_margin_end(8);
    // The thumbnail slot (the stack or the processing placeholder) comes first
    // in `content_`, with no box of its own around it: one level less for GTK
    // to go through on each frame of an animated thumbnail.

    // Names come from outside: plain text, never markup.
    nameLabel_.set_use_markup(false);
    nameLabel_.set_single_line_mode(true);
    nameLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
    nameLabel_.set_xalign(0);
    nameLabel_.get_style_context()->add_class("name");
    nameLine_.pack_start(nameLabel_, Gtk::PACK_SHRINK);
    nameLine_.pack_start(renameField_, Gtk::PACK_EXPAND_WIDGET);
    nameLine_.pack_start(extensionChip_, Gtk::PACK_SHRINK);
    // Shown by update() alone, whatever shows the row.
    extensionChip_.set_no_show_all(true);
    renameField_.set_no_show_all(true);
    textColumn_.pack_start(nameLine_, Gtk::PACK_SHRINK);

    processingSpinner_.set_size_request(10, 10);
    processingSpinner_.set_no_show_all(true);
    processingTitle_.set_use_markup(false);
    processingTitle_.set_single_line_mode(true);
    processingTitle_.set_ellipsize(Pango::ELLIPSIZE_END);
    processingTitle_.get_style_context()->add_class("processing-title");
    processingTitle_.set_no_show_all(true);
    detailLine_.pack_start(processingSpinner_, Gtk::PACK_SHRINK);
    detailLine_.pack_start(processingTitle_, Gtk::PACK_SHRINK);
    // Keeps 16 pt even without chips, so the vertically centred text column keeps its height from
    // one state to the next.
    detailLine_.set_size_request(-1, 16);
    textColumn_.pack_start(detailLine_, Gtk::PACK_SHRINK);
    textColumn_.set_valign(Gtk::ALIGN_CENTER);
    content_.pack_start(textColumn_, Gtk::PACK_EXPAND_WIDGET);
    body_->add(content_);
    pack_start(*body_, Gtk::PACK_EXPAND_WIDGET);

    auto* actionsText = Gtk::make_managed<Gtk::Label>("変換");
    actionsText->get_style_context()->add_class("actions-text");
    actionsButton_.add(*actionsText);
    actionsButton_.set_tooltip_text("操作");
    deleteButton_.set_tooltip_text("削除");
    for (Gtk::Button* button : {&actionsButton_, &deleteButton_}) {
        button->set_relief(Gtk::RELIEF_NONE);
        // A click does not take keyboard focus.
        button->set_focus_on_click(false);
        button->set_size_request(columnWidth, columnButtonHeight);
        button->get_style_context()->add_class("clipboard-drop-column-button");
        actionColumn_.pack_start(*button, Gtk::PACK_SHRINK);
    }
    // Connected before the default handler, so the face lies under the label; returning false lets
    // the button go on drawing.
    actionsButton_.signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>& cr) {
            // A button that cannot open the popup gets a fainter face and no outline.
            paintColumnButton(actionsButton_, cr, canOpenActions_ ? 0.06 : 0.025, canOpenActions_ ? 0.35 : 0);
            return false;
        },
        false);
    deleteButton_.signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>& cr) {
            paintColumnButton(deleteButton_, cr, 0.045, 0);
            return false;
        },
        false);
    actionsButton_.signal_clicked().connect([this] {
        if (actions_.onRequestPopup) {
            actions_.onRequestPopup(ClipboardDropTransformPopupKind::actions);
        }
    });
    deleteButton_.signal_clicked().connect([this] {
        if (actions_.onDelete) {
            actions_.onDelete();
        }
    });
    actionColumn_.set_size_request(columnWidth, -1);
    actionColumn_.set_valign(Gtk::ALIGN_CENTER);
    pack_start(actionColumn_, Gtk::PACK_SHRINK);

    show_all_children();
    // The handler id is kept so that whichever of `onDestroy` or the destructor comes first
    // disconnects it, and only once.
    destroyHandler_ = g_signal_connect(gobj(), "destroy", G_CALLBACK(&ClipboardDropItemRow::onDestroy), this);
    // Placed after `show_all_children`, which does not reach it, and before `update`, whose
    // `setItem` then finds it.
    placeDragSource(true);
    update(item);
}

ClipboardDropItemRow::~ClipboardDropItemRow()
{
    // Still nonzero only when GTK never destroyed the row; disconnecting keeps the signal from
    // reaching a row being torn down.
    if (destroyHandler_ != 0) {
        g_signal_handler_disconnect(gobj(), destroyHandler_);
    }
    // Does nothing if `onDestroy` already removed the surface.
    placeDragSource(false);
}

// A drag may still hold the surface: it must not go down with the body. A
// row that GTK destroys (a managed one in a container that goes) takes its
// children with it before its destructor runs, so the surface leaves first.
void ClipboardDropItemRow::onDestroy(GtkWidget* widget, gpointer data)
{
    auto* row = static_cast<ClipboardDropItemRow*>(data);
    // Disconnects itself, so it runs once.
    g_signal_handler_disconnect(widget, row->destroyHandler_);
    row->destroyHandler_ = 0;
    row->placeDragSource(false);
}

void ClipboardDropItemRow::placeDragSource(bool placed)
{
    if (!placed && dragSource_) {
        // Qualified with `Gtk::Container`, because the `Gtk::Bin` `remove()` without an argument
        // would take the body's main child instead of this overlay.
        body_->Gtk::Container::remove(*dragSource_);
        // Drops only the row's reference; a drag under way keeps the surface alive, detached from
        // the row.
        dragSource_.reset();
    } else if (placed && !dragSource_) {
        // Made from the entry as it is now, so a surface made anew after renaming shows the latest
        // files.
        dragSource_ = ClipboardDropDragSourceView::create(thumbnailServices_, item_);
        body_->add_overlay(*dragSource_);
        dragSource_->show();
    }
}

std::string ClipboardDropItemRow::primaryName(const ClipboardDropItem& item)
{
    return item.files.empty() ? "ファイル" : item.files.front().originalName;
}

std::string ClipboardDropItemRow::primaryExtension(const ClipboardDropItem& item)
{
    const std::string extension = std::filesystem::path(primaryName(item)).extension().string();
    // `extension()` gives ".gz", and the dot is cut off. Under `std::filesystem` rules ".bashrc"
    // has no extension, and a name ending in "." gives an empty one.
    return extension.empty() ? extension : extension.substr(1);
}

std::string ClipboardDropItemRow::primaryBaseName(const ClipboardDropItem& item)
{
    const std::string name = primaryName(item);
    const std::string extension = primaryExtension(item);
    // Removes the extension and its dot: "archive.tar.gz" keeps its first 11 characters.
    const std::string base = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
    return base.empty() ? name : base;
}

std::string ClipboardDropItemRow::trimmed(const std::string& text)
{
    Glib::ustring value(text);
    // Code points that `g_unichar_isspace` may not cover are counted as space as well.
    const auto isSpace = [](gunichar c) { return g_unichar_isspace(c) || c == 0x85 || c == 0x2028 || c == 0x2029; };
    auto begin = value.begin();
    while (begin != value.end() && isSpace(*begin)) {
        ++begin;
    }
    auto end = value.end();
    // `ustring` iterators step by whole characters, so multibyte text is never split. For example,
    // "  名前 \n" becomes "名前".
    while (end != begin) {
        auto last = end;
        --last;
        if (!isSpace(*last)) {
            break;
        }
        end = last;
    }
    return Glib::ustring(begin, end).raw();
}

void ClipboardDropItemRow::update(const ClipboardDropItem& item)
{
    // Stored first, since every helper below reads `item_`.
    item_ = item;
    nameLabel_.set_text(primaryBaseName(item_));
    const std::string extension = primaryExtension(item_);
    // A Unicode-aware upper case: "png" becomes "PNG".
    extensionChip_.set_text(Glib::ustring(extension).uppercase());
    extensionChip_.set_visible(!extension.empty());
    showThumbnailSlot();
    showDetailLine();
    showActionColumn();
    // Null while renaming; the surface made when renaming ends takes `item_` then.
    if (dragSource_) {
        dragSource_->setItem(item_);
    }
    body_->queue_draw();
}

void ClipboardDropItemRow::showThumbnailSlot()
{
    if (item_.isProcessing()) {
        if (thumbnailStack_ != nullptr) {
            content_.remove(*thumbnailStack_);
            delete thumbnailStack_;
            thumbnailStack_ = nullptr;
        }
        if (processingThumbnail_ == nullptr) {
            processingThumbnail_ = Gtk::make_managed<ClipboardDropProcessingThumbnail>();
            processingThumbnail_->set_valign(Gtk::ALIGN_CENTER);
            content_.pack_start(*processingThumbnail_, Gtk::PACK_SHRINK);
            // Packed at the end, then moved to index 0, so the slot comes before the text column.
            content_.reorder_child(*processingThumbnail_, 0);
            processingThumbnail_->show();
        }
        return;
    }
    if (processingThumbnail_ != nullptr) {
        content_.remove(*processingThumbnail_);
        delete processingThumbnail_;
        processingThumbnail_ = nullptr;
    }
    if (thumbnailStack_ == nullptr) {
        thumbnailStack_ = Gtk::make_managed<ClipboardDropThumbnailStack>(thumbnailServices_, leadingFiles(item_));
        content_.pack_start(*thumbnailStack_, Gtk::PACK_SHRINK);
        content_.reorder_child(*thumbnailStack_, 0);
        thumbnailStack_->show();
    } else {
        // An existing stack is given the new files rather than rebuilt.
        thumbnailStack_->setFiles(leadingFiles(item_));
    }
}

void ClipboardDropItemRow::showDetailLine()
{
    for (const auto& chip : detailChips_) {
        // Each old chip leaves the line before `clear` destroys it.
        detailLine_.remove(*chip);
    }
    detailChips_.clear();
    const auto title = item_.processingTitle();
    processingSpinner_.set_visible(title.has_value());
    processingTitle_.set_visible(title.has_value());
    processingTitle_.set_text(title.value_or(""));
    // Spacing is 5 between spinner and title, 4 between chips.
    detailLine_.set_spacing(title ? 5 : 4);
    if (title) {
        // The spinner runs only while a title shows it.
        processingSpinner_.start();
        return;
    }
    processingSpinner_.stop();
    if (item_.files.size() == 1) {
        const ClipboardDropFile& file = item_.files.front();
        // A size chip only when the file's byte count can be formatted; it also carries whether
        // the entry was converted.
        if (const auto byteCount = file.formattedByteCount()) {
            detailChips_.push_back(std::make_unique<ClipboardDropMetadataChip>(*byteCount, item_.isConverted));
        }
        if (file.pixelSize) {
            detailChips_.push_back(std::make_unique<ClipboardDropMetadataChip>(formattedPixelSize(*file.pixelSize)));
        }
    } else if (item_.files.size() > 1) {
        // Several files show one count chip: 3 files give "計3ファイル".
        detailChips_.push_back(
            std::make_unique<ClipboardDropMetadataChip>("計" + std::to_string(item_.files.size()) + "ファイル"));
    }
    for (const auto& chip : detailChips_) {
        detailLine_.pack_start(*chip, Gtk::PACK_SHRINK);
        chip->show();
    }
}

void ClipboardDropItemRow::showActionColumn()
{
    // Read again by the actions button's draw handler, so the face follows the button's
    // sensitivity.
    canOpenActions_ =
        !item_.isProcessing() && (!store_.conversionTargets(item_).empty() || store_.canCompressDropItem(item_) ||
                                  store_.canResizeDropItem(item_) || store_.canRenameDropItem(item_));
    actionsButton_.set_sensitive(canOpenActions_);
    if (canOpenActions_) {
        actionsButton_.get_style_context()->add_class("enabled");
    } else {
        actionsButton_.get_style_context()->remove_class("enabled");
    }
    const bool processing = item_.isProcessing();
    const std::string symbol = processing ? "xmark" : "trash";
    // The icon is rebuilt only when the symbol changes, not on every update.
    if (symbol != deleteSymbol_) {
        deleteSymbol_ = symbol;
        deleteButton_.set_image(*Platform::SymbolIcon::named(symbol, 12));
    }
    deleteButton_.set_tooltip_text(processing ? "キャンセル" : "削除");
    actionsButton_.queue_draw();
}

void ClipboardDropItemRow::setRenaming(bool renaming)
{
    // A repeated call does nothing, so an edit in progress is not restarted.
    if (renaming == isRenaming_) {
        return;
    }
    isRenaming_ = renaming;
    // Made anew after each rename, so that clicks reach the field meanwhile.
    placeDragSource(!renaming);
    nameLabel_.set_visible(!renaming);
    renameField_.set_visible(renaming);
    if (renaming) {
        renameField_.beginEdit(primaryBaseName(item_));
    } else {
        renameField_.endEdit();
    }
}

void ClipboardDropItemRow::commitRename()
{
    // A name that trims to nothing, such as "   ", cancels instead of committing.
    const std::string name = trimmed(renameField_.get_text());
    if (name.empty()) {
        if (actions_.onRenameCancel) {
            actions_.onRenameCancel();
        }
    } else if (actions_.onRenameCommit) {
        actions_.onRenameCommit(name);
    }
}

std::string ClipboardDropItemRow::extensionChipText() const
{
    // A hidden chip reports empty, whatever text it still holds.
    return extensionChip_.get_visible() ? std::string(extensionChip_.get_text()) : std::string();
}

std::vector<ClipboardDropMetadataChip*> ClipboardDropItemRow::detailChips() const
{
    std::vector<ClipboardDropMetadataChip*> chips;
    for (const auto& chip : detailChips_) {
        chips.push_back(chip.get());
    }
    return chips;
}

std::string ClipboardDropItemRow::processingTitleText() const
{
    // Empty while hidden, that is, whenever `update` found no processing title.
    return processingTitle_.get_visible() ? std::string(processingTitle_.get_text()) : std::string();
}
