#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/Clipboard/ClipboardRegisteredItem.h"
#include "Shared/Views/ClickOrDragGesture.h"
#include "Shared/Views/KeyedRows.h"
#include "Shared/Views/RowDeleteButton.h"
#include "Shared/Views/RowListStack.h"
#include "Shared/Views/TextUndoHistory.h"

// The "登録編集" card of the clipboard settings: an editor for a new or an
// existing snippet, the registered snippets (click a text to edit it, the
// trash button deletes it, drag a row onto another to reorder), and the
// "登録" / "更新" button. Every change goes straight to the store, which
// stores the list at once. The card starts empty each time it is created.
class ClipboardRegistrationSettingsView : public Gtk::Box {
public:
    static constexpr int width = 340;
    static constexpr int listHeight = 130;
    static constexpr const char* title = "登録編集";
    static constexpr const char* placeholder = "登録したいテキストを入力";
    static constexpr const char* registerTitle = "登録";
    static constexpr const char* updateTitle = "更新";
    static constexpr const char* emptyListText = "登録済みのクリップはありません。";
    static constexpr const char* deleteHelp = "削除";

    // The editor's height for a text: 18 px a line plus 16, from one line
    // up to five (34 to 106 px); more lines scroll inside.
    static int textEditorHeight(std::string_view text);

    // A text editor that grows with its lines (textEditorHeight) and shows a
    // placeholder while it is empty and no input method is composing. Ctrl+Z
    // and Ctrl+Shift+Z undo and redo what was typed since the text was last set.
    class GrowingTextEditor : public Gtk::ScrolledWindow {
    public:
        explicit GrowingTextEditor(std::string placeholderText);
        ~GrowingTextEditor() override;

        std::string text() const;
        // Replaces the text when it differs (the caret goes to the end) and
        // forgets what could be undone.
        void setText(const std::string& text);
        Gtk::TextView& textView();
        // Whether the placeholder is drawn now.
        bool showsPlaceholder() const;
        int editorHeight() const { return height_; }
        sigc::signal<void()>& signalTextChanged() { return signalTextChanged_; }

    private:
        class PlaceholderTextView;
        void onBufferChanged();
        void applyHeight(int height);

        std::unique_ptr<PlaceholderTextView> textView_;
        TextUndoHistory history_{textView()};
        int height_ = 0;
        sigc::signal<void()> signalTextChanged_;
    };

    // One registered snippet: its text (up to two lines) and a trash button.
    class Row : public Gtk::EventBox {
    public:
        struct Actions {
            std::function<void()> edit;
            std::function<void()> remove;
            std::function<void()> dragStarted;
            std::function<void()> dragEnded;
            // A drag entered this row / was dropped on it.
            std::function<void()> dropEntered;
            std::function<void()> dropPerformed;
        };

        Row(ClipboardRegisteredItem item, Actions actions);
        ~Row() override;

        const ClipboardRegisteredItem& item() const { return item_; }
        void setItem(ClipboardRegisteredItem item);
        void setEditing(bool editing);
        bool isEditing() const { return editing_; }
        Gtk::EventBox& editArea() { return editArea_; }
        Gtk::Label& textLabel() { return label_; }
        Gtk::Button& deleteButton() { return deleteButton_; }

    private:
        bool onDragMotion(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y, guint time);
        void onDragLeave(const Glib::RefPtr<Gdk::DragContext>& context, guint time);
        bool onDragDrop(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y, guint time);

        ClipboardRegisteredItem item_;
        Actions actions_;
        bool editing_ = false;
        bool dropEntered_ = false;
        Gtk::Box layout_;
        Gtk::EventBox editArea_;
        Gtk::Label label_;
        RowDeleteButton deleteButton_;
        // A click edits the snippet, a drag moves it.
        ClickOrDragGesture press_;
    };

    explicit ClipboardRegistrationSettingsView(ClipboardPanelStore& store);
    ~ClipboardRegistrationSettingsView() override;

    const std::optional<std::string>& editingID() const { return editingID_; }
    const std::optional<std::string>& draggingItemID() const { return draggingItemID_; }
    std::string text() const { return editor_.text(); }

    Gtk::Label& titleLabel() { return title_; }
    GrowingTextEditor& editor() { return editor_; }
    Gtk::Button& saveButton() { return saveButton_; }
    Gtk::Label& emptyListLabel() { return emptyList_; }
    bool showsEmptyList() const;
    // The rows in the store's order.
    std::vector<Row*> rows() const { return rows_.inOrder(); }

private:
    void startEditing(const ClipboardRegisteredItem& item);
    void resetEditor();
    void save();
    void deleteItem(const std::string& id);
    void reloadRows();
    void updateEditingState();
    Row::Actions rowActions(const std::string& id);

    ClipboardPanelStore& store_;
    std::optional<std::string> editingID_;
    std::optional<std::string> draggingItemID_;

    Gtk::Label title_;
    GrowingTextEditor editor_;
    Gtk::Label emptyList_;
    RowListStack list_{emptyList_};
    Gtk::Box buttonRow_;
    Gtk::Button saveButton_;

    KeyedRows<Row> rows_{list_.rowsBox()};
    sigc::connection itemsConnection_;
};
