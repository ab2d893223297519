#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Features/DropShelf/ClipboardDropItemRow.h"
#include "Features/DropShelf/ClipboardDropThumbnailStack.h"
#include "Features/DropShelf/ClipboardDropTransformPopup.h"
#include "Shared/Views/ClipboardEmptyStateView.h"
#include "Shared/Views/FrameAnimation.h"
#include "Shared/Views/KeyedRows.h"
#include "Shared/Views/RowListStack.h"
#include "Shared/Views/ThemeColors.h"

// The clipboard panel's third page ("ドロップ"): the drop shelf's entries,
// newest first, one row each, or the shelf's empty state. Its dashed
// background lights up in the accent colour while a drag hovers over the
// panel; the panel's tab view receives the drops themselves. The transform
// popup of one entry floats over the list at its top right corner, growing
// from 0.98 of its size at that corner as it fades in and shrinking back as
// it fades out; a click beside it closes it. The shelf decides which entry's
// popup is open and which entry is being renamed, and changes the shelf only
// through the store.
class ClipboardDropShelfView : public Gtk::Overlay {
public:
    static constexpr const char* emptySymbol = "tray.and.arrow.down";
    static constexpr const char* emptyTitle = "ドロップ棚は空です";
    static constexpr const char* emptyMessage = "ファイルやフォルダをここへドロップできます。";
    // The popup comes in and goes out over this long, growing from and
    // shrinking to this share of its size.
    static constexpr double popupTransitionSeconds = 0.15;
    static constexpr double popupSmallestScale = 0.98;

    ClipboardDropShelfView(bool isDropTargeted, ClipboardPanelStore& store,
                           ClipboardPanelScrollResetCenter& scrollResetCenter,
                           ClipboardDropThumbnailServices thumbnailServices);
    ~ClipboardDropShelfView() override;

    bool isDropTargeted() const { return isDropTargeted_; }
    void setDropTargeted(bool targeted);

    bool showsEmptyState() const;
    ClipboardEmptyStateView& emptyStateView() { return *emptyState_; }
    // The name each row shows with its extension, top first.
    std::vector<std::string> lineTexts() const;
    const std::vector<ClipboardDropItemRow*>& rows() const { return rows_.inOrder(); }
    ClipboardDropItemRow* row(const std::string& id) const { return rows_.find(id); }
    Gtk::ScrolledWindow& scroller() { return list_.scroller(); }

    // Where the popup's convert, compress and resize go, with the entry's id;
    // the popup closes first.
    using TransformHandler = std::function<void(const std::string&, const ClipboardDropTransformOperation&)>;
    void setTransformHandler(TransformHandler handler) { transformHandler_ = std::move(handler); }

    // Opens the popup page for the entry when the entry offers it now.
    void presentPopup(ClipboardDropTransformPopupKind kind, const ClipboardDropItem& item);
    void closePopup();
    // The open popup; null when none is open. A closed popup fades out as a
    // picture that takes no clicks: they reach the list under it.
    ClipboardDropTransformPopup* popup() const { return popup_; }
    // How far the popup is in: 0 gone, 1 fully shown, between while it fades.
    double popupPresence() const { return popupTransition_.value(); }
    bool isPopupFadingOut() const { return bool(fadingPicture_); }
    const std::optional<std::string>& popupItemID() const { return popupItemID_; }
    const std::optional<std::string>& renamingDropItemID() const { return renamingDropItemID_; }

private:
    class PopupLayer;
    class PopupClickCatcher;

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void reloadRows();
    std::unique_ptr<ClipboardDropItemRow> makeRow(const ClipboardDropItem& item);
    void deleteItem(const std::string& id);
    void transform(const std::string& id, const ClipboardDropTransformOperation& operation);
    void setRenamingDropItemID(std::optional<std::string> id);
    void pruneActivePopup();
    bool offers(ClipboardDropTransformPopupKind kind, const ClipboardDropItem& item) const;
    const ClipboardDropItem* findItem(const std::string& id) const;
    void scrollToTop();
    void removeOpenPopup();
    void discardPopup();
    void popupTransitionStepped();

    ClipboardPanelStore& store_;
    ClipboardDropThumbnailServices thumbnailServices_;
    bool isDropTargeted_;
    ThemeColors colors_{*this};
    ClipboardEmptyStateView* emptyState_;
    RowListStack list_;
    KeyedRows<ClipboardDropItemRow> rows_{list_.rowsBox()};
    std::vector<std::string> itemIDs_;
    PopupLayer* popupLayer_ = nullptr;
    PopupClickCatcher* clickCatcher_ = nullptr;
    // The closed popup as it last looked, while it fades out.
    Cairo::RefPtr<Cairo::ImageSurface> fadingPicture_;
    ClipboardDropTransformPopup* popup_ = nullptr;
    std::optional<std::string> popupItemID_;
    std::optional<std::string> renamingDropItemID_;
    TransformHandler transformHandler_;
    sigc::connection itemsConnection_;
    sigc::connection resetConnection_;
    FrameAnimation popupTransition_{*this, [this] { popupTransitionStepped(); }};
};
