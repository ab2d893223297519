/*
 * Provides the settings card for registered snippets: a growing text editor, the list of snippets
 * and a save button that reads "register" or "update". Clicking a row's text loads that snippet
 * into the editor (`startEditing`), and saving writes the editor's text back under `editingID_`.
 * The row delete buttons go through `deleteItem`. Dragging one row over another moves the dragged
 * snippet in the store at the moment it enters the target. The store's change signal then drives
 * `reloadRows`, which keeps surviving rows. `updateEditingState` keeps the button's label and
 * sensitivity and the rows' "editing" marks in step with `editingID_` and the editor's text.
 */
#include "Features/ClipboardPanel/ClipboardRegistrationSettingsView.h"

#include <algorithm>

#include <glib.h>
#include <gtk/gtk.h>

#include "Core/Support/Text.h"
#include "Shared/Views/ClipboardRowText.h"
#include "Shared/Views/TextEditorClickFocus.h"

namespace {

constexpr int editorLineHeight = 18;
constexpr int editorExtraHeight = 16;
constexpr int editorMaximumLines = 5;

// The line-break characters: LF, VT, FF, CR, NEL, LINE and PARAGRAPH SEPARATOR.
bool isLineBreak(gunichar character)
{
    return (character >= 0x0A && character <= 0x0D) || character == 0x85 || character == 0x2028 || character == 0x2029;
}

}  // namespace

// Counts lines as line breaks plus one, clamped to 1..5, at 18 pixels each plus 16. For example,
// "" gives 34, "a\nb" gives 2 lines and 52, and seven lines give 5 × 18 + 16 = 106.
int ClipboardRegistrationSettingsView::textEditorHeight(std::string_view text)
{
    int parts = 1;
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    while (position < end) {
        const gunichar character = g_utf8_get_char_validated(position, end - position);
        // GLib returns -1 for an invalid sequence and -2 for one cut short at the end; stepping a
        // single byte lets the rest of the text still be scanned.
        if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) {
            ++position;
            continue;
        }
        if (isLineBreak(character)) {
            ++parts;
        }
        position = g_utf8_next_char(position);
    }
    return std::clamp(parts, 1, editorMaximumLines) * editorLineHeight + editorExtraHeight;
}

// ---------------------------------------------------------------------------
// Editor

class ClipboardRegistrationSettingsView::GrowingTextEditor::PlaceholderTextView : public Gtk::TextView {
public:
    explicit PlaceholderTextView(std::string placeholderText) : placeholder_(std::move(placeholderText))
    {
        // Composed input before it is committed is not in the buffer, so the preedit text is
        // tracked here to hide the placeholder while an input method is composing.
        g_signal_connect(gobj(), "preedit-changed", G_CALLBACK(&PlaceholderTextView::onPreeditChanged), this);
    }

    bool showsPlaceholder() const { return !placeholder_.empty() && preedit_.empty() && get_buffer()->size() == 0; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override
    {
        // The placeholder is drawn over the default drawing, and only on the text window;
        // `on_draw` runs once for each of the view's windows.
        const bool handled = Gtk::TextView::on_draw(cr);
        const auto textWindow = get_window(Gtk::TEXT_WINDOW_TEXT);
        if (!textWindow || !showsPlaceholder() || !gtk_cairo_should_draw_window(cr->cobj(), textWindow->gobj())) {
            return handled;
        }
        // Where the first character would be.
        Gdk::Rectangle first;
        get_iter_location(get_buffer()->begin(), first);
        int x = 0;
        int y = 0;
        buffer_to_window_coords(Gtk::TEXT_WINDOW_TEXT, first.get_x(), first.get_y(), x, y);
        auto layout = create_pango_layout(placeholder_);
        // The width excludes the view's side margins; it is kept at least 1 so Pango never gets a
        // zero or negative width, and longer placeholders end in an ellipsis.
        layout->set_width(std::max(1, textWindow->get_width() - get_left_margin() - get_right_margin()) * PANGO_SCALE);
        layout->set_ellipsize(Pango::ELLIPSIZE_END);
        Gdk::RGBA color;
        if (!get_style_context()->lookup_color("placeholder_text_color", color)) {
            // Without a theme colour, the normal text colour at 45% of its alpha is used.
            color = get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
            color.set_alpha(color.get_alpha() * 0.45);
        }
        cr->save();
        // The context arrives in widget coordinates, while `x` and `y` are text-window
        // coordinates.
        gtk_cairo_transform_to_window(cr->cobj(), Gtk::Widget::gobj(), textWindow->gobj());
        cr->move_to(x, y);
        cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha());
        layout->show_in_cairo_context(cr);
        cr->restore();
        return handled;
    }

private:
    static void onPreeditChanged(GtkTextView*, const gchar* preedit, gpointer self)
    {
        auto* view = static_cast<PlaceholderTextView*>(self);
        // A null preedit counts as no composition.
        view->preedit_ = preedit != nullptr ? preedit : "";
        view->queue_draw();
    }

    std::string placeholder_;
    std::string preedit_;
};

ClipboardRegistrationSettingsView::GrowingTextEditor::GrowingTextEditor(std::string placeholderText)
    : textView_(std::make_unique<PlaceholderTextView>(std::move(placeholderText)))
{
    get_style_context()->add_class("clipboard-registration-editor");
    set_shadow_type(Gtk::SHADOW_NONE);
    set_propagate_natural_height(false);

    // Words that do not fit are broken between characters. Tab moves focus instead of inserting a
    // tab character.
    textView_->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    textView_->set_accepts_tab(false);
    textView_->set_left_margin(8);
    textView_->set_right_margin(8);
    textView_->set_top_margin(7);
    textView_->set_bottom_margin(7);
    textView_->get_buffer()->signal_changed().connect(sigc::mem_fun(*this, &GrowingTextEditor::onBufferChanged));
    add(*textView_);
    textView_->show();
    focusTextViewOnClick(*this, *textView_);

    // The editor starts at the one-line height, 34.
    applyHeight(textEditorHeight(""));
}

// The vertical scroller comes in only at the full height: a scrollbar asks
// for more height than the smaller sizes have. Below it the text still
// scrolls to follow the caret and the wheel.
void ClipboardRegistrationSettingsView::GrowingTextEditor::applyHeight(int height)
{
    height_ = height;
    // The full height is 5 × 18 + 16 = 106, the same value `textEditorHeight` clamps to.
    const bool fullHeight = height_ >= editorMaximumLines * editorLineHeight + editorExtraHeight;
    set_policy(Gtk::POLICY_NEVER, fullHeight ? Gtk::POLICY_AUTOMATIC : Gtk::POLICY_EXTERNAL);
    set_size_request(-1, height_);
}

ClipboardRegistrationSettingsView::GrowingTextEditor::~GrowingTextEditor()
{
    // The text view is taken out of the scrolled window here, before its `unique_ptr` member
    // destroys it.
    remove();
}

std::string ClipboardRegistrationSettingsView::GrowingTextEditor::text() const
{
    return textView_->get_buffer()->get_text(true);
}

void ClipboardRegistrationSettingsView::GrowingTextEditor::setText(const std::string& text)
{
    // The text goes through `history_` only when it differs from the current text; `history_` is
    // cleared in both cases.
    if (this->text() != text) {
        history_.replaceText(text);
    }
    history_.clear();
    textView_->queue_draw();
}

Gtk::TextView& ClipboardRegistrationSettingsView::GrowingTextEditor::textView()
{
    return *textView_;
}

bool ClipboardRegistrationSettingsView::GrowingTextEditor::showsPlaceholder() const
{
    return textView_->showsPlaceholder();
}

void ClipboardRegistrationSettingsView::GrowingTextEditor::onBufferChanged()
{
    // The size request changes only when the line count crosses to another height.
    const int height = textEditorHeight(text());
    if (height != height_) {
        applyHeight(height);
    }
    // Redraws so the placeholder appears or disappears with the text.
    textView_->queue_draw();
    signalTextChanged_.emit();
}

// ---------------------------------------------------------------------------
// Row

ClipboardRegistrationSettingsView::Row::Row(ClipboardRegisteredItem item, Actions actions)
    : item_(std::move(item)),
      actions_(std::move(actions)),
      layout_(Gtk::ORIENTATION_HORIZONTAL, 8),
      deleteButton_(deleteHelp, 11, 22, actions_.remove),
      press_(editArea_, std::nullopt,
             {
                 .click = actions_.edit,
                 // Nothing reads the dragged text; the identifier is what a drag carries.
                 .dragOut =
                     [this](double, double) {
                         // The drag carries the snippet's identifier as text, and no files.
                         return ClickOrDragGesture::DragOut{.content = {.text = item_.id, .files = {}},
                                                            .icon = std::nullopt};
                     },
                 .dragStarted = actions_.dragStarted,
                 .dragEnded = actions_.dragEnded,
             })
{
    get_style_context()->add_class("clipboard-registration-row");
    set_size_request(-1, 48);

    ClipboardRowText::show(label_, item_.text, 2);
    label_.set_xalign(0);
    label_.set_width_chars(1);
    label_.set_max_width_chars(1);
    label_.set_hexpand(true);
    label_.set_valign(Gtk::ALIGN_CENTER);

    editArea_.add(label_);
    editArea_.set_hexpand(true);
    editArea_.set_visible_window(false);

    layout_.set_margin_start(8);
    layout_.set_margin_end(8);
    layout_.set_margin_top(5);
    layout_.set_margin_bottom(5);
    layout_.pack_start(editArea_, Gtk::PACK_EXPAND_WIDGET);
    layout_.pack_start(deleteButton_, Gtk::PACK_SHRINK);
    add(layout_);

    // Every row takes drops of text: a snippet dragged over it moves here.
    std::vector<Gtk::TargetEntry> targets;
    // Starts from an empty list and adds every text target GTK knows.
    auto list = Gtk::TargetList::create(targets);
    list->add_text_targets(0);
    // With no default behaviour, GTK leaves it to the handlers below to answer motion with
    // `drag_status` and to finish the drop.
    drag_dest_set(Gtk::DestDefaults(0), Gdk::ACTION_COPY);
    drag_dest_set_target_list(list);
    // The handlers are connected before the defaults so they run first.
    signal_drag_motion().connect(sigc::mem_fun(*this, &Row::onDragMotion), false);
    signal_drag_leave().connect(sigc::mem_fun(*this, &Row::onDragLeave), false);
    signal_drag_drop().connect(sigc::mem_fun(*this, &Row::onDragDrop), false);
    show_all_children();
}

ClipboardRegistrationSettingsView::Row::~Row() = default;

void ClipboardRegistrationSettingsView::Row::setItem(ClipboardRegisteredItem item)
{
    // The label is rebuilt only when the text changed; the item is stored either way, so its other
    // fields stay current.
    if (item.text != item_.text) {
        ClipboardRowText::show(label_, item.text, 2);
    }
    item_ = std::move(item);
}

void ClipboardRegistrationSettingsView::Row::setEditing(bool editing)
{
    editing_ = editing;
    if (editing) {
        // The "editing" style class marks the row whose snippet is in the editor.
        get_style_context()->add_class("editing");
    } else {
        get_style_context()->remove_class("editing");
    }
}

bool ClipboardRegistrationSettingsView::Row::onDragMotion(const Glib::RefPtr<Gdk::DragContext>& context, int, int,
                                                          guint time)
{
    // Passing no target list checks against this widget's own list; a drag with no text target is
    // refused with no action.
    if (gtk_drag_dest_find_target(Gtk::Widget::gobj(), context->gobj(), nullptr) == GDK_NONE) {
        context->drag_status(Gdk::DragAction(0), time);
        return true;
    }
    // Motion repeats while the pointer moves, so `dropEntered` runs once for each entry into the
    // row.
    if (!dropEntered_) {
        dropEntered_ = true;
        if (actions_.dropEntered) {
            actions_.dropEntered();
        }
    }
    context->drag_status(Gdk::ACTION_COPY, time);
    return true;
}

void ClipboardRegistrationSettingsView::Row::onDragLeave(const Glib::RefPtr<Gdk::DragContext>&, guint)
{
    // Reset so that leaving and coming back moves the snippet again.
    dropEntered_ = false;
}

bool ClipboardRegistrationSettingsView::Row::onDragDrop(const Glib::RefPtr<Gdk::DragContext>& context, int, int,
                                                        guint time)
{
    // The move already happened on entry; the drop only ends the drag. No data is requested, and
    // the source is not asked to delete anything.
    dropEntered_ = false;
    if (actions_.dropPerformed) {
        actions_.dropPerformed();
    }
    // Reports success without asking the source to delete anything.
    context->drag_finish(true, false, time);
    return true;
}

// ---------------------------------------------------------------------------
// Card

ClipboardRegistrationSettingsView::ClipboardRegistrationSettingsView(ClipboardPanelStore& store)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
      store_(store),
      title_(title),
      editor_(placeholder),
      emptyList_(emptyListText),
      buttonRow_(Gtk::ORIENTATION_HORIZONTAL, 8),
      saveButton_(registerTitle)
{
    get_style_context()->add_class("clipboard-registration-settings");
    set_size_request(width, -1);
    set_hexpand(false);
    set_halign(Gtk::ALIGN_START);

    title_.get_style_context()->add_class("title");
    title_.set_xalign(0);

    emptyList_.get_style_context()->add_class("empty-list");
    emptyList_.set_xalign(0);
    emptyList_.set_line_wrap(true);
    emptyList_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);

    list_.scroller().get_style_context()->add_class("clipboard-registration-list");
    list_.scroller().set_size_request(-1, listHeight);

    saveButton_.get_style_context()->add_class("suggested-action");
    saveButton_.get_style_context()->add_class("clipboard-registration-save-button");
    saveButton_.signal_clicked().connect(sigc::mem_fun(*this, &ClipboardRegistrationSettingsView::save));
    buttonRow_.pack_end(saveButton_, Gtk::PACK_SHRINK);

    pack_start(title_, Gtk::PACK_SHRINK);
    pack_start(editor_, Gtk::PACK_SHRINK);
    pack_start(list_, Gtk::PACK_SHRINK);
    pack_start(buttonRow_, Gtk::PACK_SHRINK);
    show_all_children();

    // Each edit updates the save button's state.
    editor_.signalTextChanged().connect(sigc::mem_fun(*this, &ClipboardRegistrationSettingsView::updateEditingState));
    itemsConnection_ = store_.signalRegisteredItemsChanged().connect(
        sigc::mem_fun(*this, &ClipboardRegistrationSettingsView::reloadRows));
    // `reloadRows` ends in `updateEditingState`; the call after it covers the initial label and
    // sensitivity as well.
    reloadRows();
    updateEditingState();
}

ClipboardRegistrationSettingsView::~ClipboardRegistrationSettingsView()
{
    itemsConnection_.disconnect();
}

bool ClipboardRegistrationSettingsView::showsEmptyList() const
{
    return list_.showsEmpty();
}

void ClipboardRegistrationSettingsView::startEditing(const ClipboardRegisteredItem& item)
{
    // The id is set before `setText`, so the text-changed signal from `setText` already sees the
    // new `editingID_`.
    editingID_ = item.id;
    editor_.setText(item.text);
    updateEditingState();
}

void ClipboardRegistrationSettingsView::resetEditor()
{
    editingID_.reset();
    editor_.setText("");
    updateEditingState();
}

void ClipboardRegistrationSettingsView::save()
{
    const std::string text = editor_.text();
    // Text of only whitespace and newlines is not saved. Other text is saved as typed, untrimmed.
    if (Text::trimmedWhitespaceAndNewlines(text).empty()) {
        return;
    }
    // `editingID_` is empty when no snippet is being edited.
    store_.saveRegisteredItem(editingID_, text);
    resetEditor();
}

void ClipboardRegistrationSettingsView::deleteItem(const std::string& id)
{
    store_.deleteRegisteredItem(id);
    // Deleting the snippet being edited also clears the editor, so a later save cannot name the
    // removed id.
    if (editingID_ == id) {
        resetEditor();
    }
}

void ClipboardRegistrationSettingsView::updateEditingState()
{
    // The button reads "update" while a snippet is being edited, and is enabled only for non-blank
    // text.
    saveButton_.set_label(editingID_ ? updateTitle : registerTitle);
    saveButton_.set_sensitive(!Text::trimmedWhitespaceAndNewlines(editor_.text()).empty());
    for (Row* row : rows_.inOrder()) {
        row->setEditing(editingID_ == row->item().id);
    }
}

ClipboardRegistrationSettingsView::Row::Actions ClipboardRegistrationSettingsView::rowActions(const std::string& id)
{
    return {
        .edit =
            [this, id] {
                // The row is looked up when the click happens, so the edit uses the row's current
                // item, not the one from when these actions were made.
                if (Row* row = rows_.find(id)) {
                    startEditing(row->item());
                }
            },
        .remove = [this, id] { deleteItem(id); },
        .dragStarted = [this, id] { draggingItemID_ = id; },
        // Wherever the drag ended: a later drag from elsewhere must not
        // move this snippet.
        .dragEnded =
            [this, id] {
                if (draggingItemID_ == id) {
                    draggingItemID_.reset();
                }
            },
        .dropEntered =
            [this, id] {
                // Only a drag that started from one of these rows sets `draggingItemID_`, so other
                // text dragged over a row moves nothing. The move makes the store signal a change,
                // and `reloadRows` reorders the rows while the drag goes on.
                if (draggingItemID_) {
                    store_.moveRegisteredItem(*draggingItemID_, id);
                }
            },
        .dropPerformed = [this] { draggingItemID_.reset(); },
    };
}

// A row per snippet in the store's order; rows of snippets that stay are kept
// (the dragged row among them, while the list reorders under the drag).
void ClipboardRegistrationSettingsView::reloadRows()
{
    rows_.reload(
        store_.registeredItems(), [](Row& row, const ClipboardRegisteredItem& item) { row.setItem(item); },
        [this](const ClipboardRegisteredItem& item) { return std::make_unique<Row>(item, rowActions(item.id)); });
    // The empty-list notice shows when the store has no snippets.
    list_.showEmpty(rows_.empty());
    updateEditingState();
}
