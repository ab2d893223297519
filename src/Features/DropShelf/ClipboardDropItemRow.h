#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropItem.h"
#include "Features/DropShelf/ClipboardDropDragSourceView.h"
#include "Features/DropShelf/ClipboardDropMetadataChip.h"
#include "Features/DropShelf/ClipboardDropRenameTextField.h"
#include "Features/DropShelf/ClipboardDropThumbnailStack.h"
#include "Features/DropShelf/ClipboardDropTransformPopup.h"

// One shelf entry, 54 pt high: its fanned thumbnails (or a spinner while it
// is processed), its name with an extension chip, a detail line (the
// processing title, the size and pixel size, or the number of files), and a
// narrow column of "変換", which asks for the entry's popup, and a delete
// button, which cancels the processing instead while there is one. While the
// entry is renamed, the name gives way to the rename field; otherwise the
// drag-out surface lies over the body.
class ClipboardDropItemRow : public Gtk::Box {
public:
    struct Actions {
        std::function<void()> onDelete;
        // The new base name, trimmed and never empty.
        std::function<void(const std::string&)> onRenameCommit;
        std::function<void()> onRenameCancel;
        std::function<void(ClipboardDropTransformPopupKind)> onRequestPopup;
    };

    static constexpr int rowHeight = 54;

    ClipboardDropItemRow(const ClipboardDropItem& item, ClipboardPanelStore& store,
                         ClipboardDropThumbnailServices thumbnailServices, Actions actions);
    ~ClipboardDropItemRow() override;

    // Shows the entry as it is now, with the store's gates of this moment.
    void update(const ClipboardDropItem& item);
    const ClipboardDropItem& item() const { return item_; }

    // Entering rename mode fills the field with the base name, all selected.
    void setRenaming(bool renaming);
    bool isRenaming() const { return isRenaming_; }
    // What the rename field holds; trimmed, it becomes the new base name.
    void commitRename();

    // The name a row shows and its parts: "ファイル" without files; the
    // extension of archive.tar.gz is "gz", its base name "archive.tar".
    static std::string primaryName(const ClipboardDropItem& item);
    static std::string primaryExtension(const ClipboardDropItem& item);
    static std::string primaryBaseName(const ClipboardDropItem& item);
    // White space and line breaks off both ends.
    static std::string trimmed(const std::string& text);

    bool canOpenActions() const { return canOpenActions_; }
    // The parts, for tests.
    Gtk::Label& nameLabel() { return nameLabel_; }
    // The extension chip's text, upper case; empty without one.
    std::string extensionChipText() const;
    // The detail line's chips, left to right.
    std::vector<ClipboardDropMetadataChip*> detailChips() const;
    // The processing title; empty when the entry is not processed.
    std::string processingTitleText() const;
    Gtk::Spinner& processingSpinner() { return processingSpinner_; }
    Gtk::Button& actionsButton() { return actionsButton_; }
    Gtk::Button& deleteButton() { return deleteButton_; }
    std::string deleteSymbol() const { return deleteSymbol_; }
    ClipboardDropRenameTextField& renameField() { return renameField_; }
    // Null while the entry is processed.
    ClipboardDropThumbnailStack* thumbnailStack() { return thumbnailStack_; }
    ClipboardDropProcessingThumbnail* processingThumbnail() { return processingThumbnail_; }
    // The drag-out surface over the body; null while renaming.
    ClipboardDropDragSourceView* dragSource() { return dragSource_.get(); }

private:
    class Body;

    void showThumbnailSlot();
    void showDetailLine();
    void showActionColumn();
    void placeDragSource(bool placed);
    static void onDestroy(GtkWidget* widget, gpointer data);

    ClipboardDropItem item_;
    ClipboardPanelStore& store_;
    ClipboardDropThumbnailServices thumbnailServices_;
    Actions actions_;
    bool isRenaming_ = false;
    bool canOpenActions_ = false;
    std::string deleteSymbol_;

    Body* body_ = nullptr;
    Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 8};
    ClipboardDropThumbnailStack* thumbnailStack_ = nullptr;
    ClipboardDropProcessingThumbnail* processingThumbnail_ = nullptr;
    Gtk::Box textColumn_{Gtk::ORIENTATION_VERTICAL, 3};
    Gtk::Box nameLine_{Gtk::ORIENTATION_HORIZONTAL, 5};
    Gtk::Label nameLabel_;
    ClipboardDropRenameTextField renameField_;
    ClipboardDropMetadataChip extensionChip_{""};
    Gtk::Box detailLine_{Gtk::ORIENTATION_HORIZONTAL, 4};
    Gtk::Spinner processingSpinner_;
    Gtk::Label processingTitle_;
    std::vector<std::unique_ptr<ClipboardDropMetadataChip>> detailChips_;
    // Shared with a drag under way, which may outlive the row.
    std::shared_ptr<ClipboardDropDragSourceView> dragSource_;
    gulong destroyHandler_ = 0;
    Gtk::Box actionColumn_{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::Button actionsButton_;
    Gtk::Button deleteButton_;
};
