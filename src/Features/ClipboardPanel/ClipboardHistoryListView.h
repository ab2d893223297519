#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "Core/Clipboard/ClipboardColorCode.h"
#include "Core/Clipboard/ClipboardHistoryDragItemProviderFactory.h"
#include "Core/Clipboard/ClipboardHistoryItem.h"
#include "Core/Clipboard/ClipboardHistoryStore.h"
#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"
#include "Features/ClipboardPanel/ClipboardPanelScrollAnchor.h"
#include "Platform/Clock.h"
#include "Platform/DragSource.h"
#include "Platform/ImageCodec.h"
#include "Shared/Views/ClickOrDragGesture.h"
#include "Shared/Views/ClipboardEmptyStateView.h"
#include "Shared/Views/KeyedRows.h"
#include "Shared/Views/RowDeleteButton.h"
#include "Shared/Views/RowListStack.h"

// What the history list works with.
struct ClipboardHistoryListEnvironment {
    ClipboardHistoryStore& store;
    ClipboardPanelScrollResetCenter& scrollResetCenter;
    // Times the follow-up refreshes after the panel is shown.
    Platform::Clock& clock;
    // The date the rows' relative times are written against.
    std::function<std::chrono::system_clock::time_point()> currentDate;
    // Where an image drag writes its PNG file.
    std::filesystem::path cachesDirectory;
};

// The clipboard panel's second page ("履歴"): the recorded copies, newest
// first. A click on a row puts the item back on the clipboard; a drag of 4 px
// or more takes it out into another application; the row's trash button
// deletes it and "全削除" clears the history.
//
// The list shows a snapshot of the store, taken when the list comes on screen
// and each time the panel is shown (the reset centre's token), then again
// once a second for three seconds, so copies recorded just before showing the
// panel still come in. Nothing else re-reads the store.
class ClipboardHistoryListView : public Gtk::Box {
public:
    static constexpr const char* emptySymbol = "clock.arrow.circlepath";
    static constexpr const char* emptyTitle = "コピー履歴はありません";
    static constexpr const char* emptyMessage = "コピーするとここに履歴が表示されます。";
    static constexpr const char* clearAllTitle = "全削除";
    static constexpr const char* deleteHelp = "削除";
    static constexpr const char* imageFallbackText = "画像";
    static constexpr const char* noPreviewText = "プレビュー不可";
    // A press that moves this far (in pixels) becomes a drag.
    static constexpr double dragStartDistance = 4;
    static constexpr int followUpRefreshPasses = 3;
    static constexpr std::chrono::seconds followUpRefreshInterval{1};

    // One recorded copy.
    class Row : public Gtk::Box {
    public:
        enum class Accessory { none, thumbnail, colorSwatch };

        struct Actions {
            std::function<void()> restore;
            std::function<void()> remove;
            std::function<std::optional<ClipboardHistoryDragItemProviderFactory::PasteboardWriter>()> dragWriter;
        };

        Row(ClipboardHistoryItem item, std::chrono::system_clock::time_point relativeTo, Actions actions);
        ~Row() override;

        const ClipboardHistoryItem& item() const { return item_; }
        void setRelativeTo(std::chrono::system_clock::time_point relativeTo);

        // The text shown: the preview text, link title or address, else
        // "画像" for an image, else "プレビュー不可".
        static std::string primaryText(const ClipboardHistoryItem& item);

        Gtk::Label& primaryLabel() { return primary_; }
        Gtk::Label& sourceAppLabel() { return sourceApp_; }
        Gtk::Label& relativeTimeLabel() { return relativeTime_; }
        // Shown only when the item has a preview text.
        Gtk::Label& characterCountLabel() { return characterCount_; }
        bool hasSourceIcon() const { return hasSourceIcon_; }
        Accessory accessory() const { return accessory_; }
        std::optional<Platform::Color> swatchColor() const { return swatchColor_; }
        // While the preview image decodes, the thumbnail shows a placeholder.
        bool isLoadingThumbnail() const { return thumbnailLoading_; }
        Glib::RefPtr<Gdk::Pixbuf> thumbnail() const { return thumbnail_; }
        // The widget that draws the thumbnail or the swatch; nothing without one.
        Gtk::Widget* accessoryWidget() { return accessory_ == Accessory::none ? nullptr : &accessoryArea_; }
        // The card that takes the row's clicks and drags.
        Gtk::EventBox& contentArea() { return content_; }
        Gtk::Button& deleteButton() { return deleteButton_; }
        bool isDragging() const { return press_.isDragging(); }

    private:
        void buildLeadingIcon();
        void buildAccessory();
        void loadThumbnail();
        void showThumbnail(std::optional<Platform::ImageCodec::Image> image);
        bool drawAccessory(const Cairo::RefPtr<Cairo::Context>& cr);
        std::optional<ClickOrDragGesture::DragOut> dragOut(double pressX, double pressY);
        Platform::DragIcon dragIcon(double pressX, double pressY);
        Glib::RefPtr<Gdk::Pixbuf> dragImageSource();

        ClipboardHistoryItem item_;
        Actions actions_;
        Glib::RefPtr<Gdk::Pixbuf> sourceIcon_;
        Glib::RefPtr<Gdk::Pixbuf> thumbnail_;
        bool thumbnailLoading_ = false;
        std::stop_source thumbnailStop_;
        bool hasSourceIcon_ = false;
        Accessory accessory_ = Accessory::none;
        std::optional<Platform::Color> swatchColor_;

        Gtk::EventBox content_;
        Gtk::Box contentRow_;
        Gtk::Image leadingIcon_;
        Gtk::Box textColumn_;
        Gtk::Label primary_;
        Gtk::Box metaRow_;
        Gtk::Label sourceApp_;
        Gtk::Label relativeTime_;
        Gtk::Label characterCount_;
        Gtk::DrawingArea accessoryArea_;
        RowDeleteButton deleteButton_;
        ClickOrDragGesture press_;
    };

    ClipboardHistoryListView(std::function<void()> onCopied, ClipboardHistoryListEnvironment environment);
    ~ClipboardHistoryListView() override;

    // Takes a new snapshot of the store, with the current date as the rows'
    // reference.
    void refreshVisibleHistoryItems();

    const std::vector<ClipboardHistoryItem>& visibleHistoryItems() const { return visibleHistoryItems_; }
    std::chrono::system_clock::time_point relativeTimeReferenceDate() const { return relativeTimeReferenceDate_; }
    bool showsEmptyState() const;
    bool hasPendingFollowUpRefresh() const { return followUpTimer_.isPending(); }
    ClipboardEmptyStateView& emptyStateView() { return emptyState_; }
    Gtk::ScrolledWindow& scroller() { return list_.scroller(); }
    Gtk::Button& clearAllButton() { return clearAllButton_; }
    // The rows in list order.
    std::vector<Row*> rows() const { return rows_.inOrder(); }

protected:
    void on_map() override;
    void on_unmap() override;

private:
    void applyVisibleItems();
    void restore(const ClipboardHistoryItem& item);
    void deleteItem(const std::string& id);
    void clearAll();
    void onReset();
    void scheduleFollowUpRefresh();
    void runFollowUpPass();

    std::function<void()> onCopied_;
    ClipboardHistoryListEnvironment environment_;
    std::vector<ClipboardHistoryItem> visibleHistoryItems_;
    std::chrono::system_clock::time_point relativeTimeReferenceDate_;

    ClipboardEmptyStateView emptyState_;
    Gtk::Box footer_;
    Gtk::Button clearAllButton_;
    RowListStack list_;
    ClipboardPanelScrollAnchor anchor_;

    KeyedRows<Row> rows_;
    Platform::ClockTimer followUpTimer_;
    int followUpPassesLeft_ = 0;
    sigc::connection resetConnection_;
};
