/*
 * Records edits to a text view's buffer as undo steps and replays them on Ctrl+Z and Ctrl+Shift+Z.
 * The buffer's insert and erase signals feed recordInsertion and recordDeletion, which either
 * extend the last open step or push a new one; push closes the step before it and empties the redo
 * stack. undo and redo move a step between the two stacks and apply it, with applying_ set so
 * their own buffer changes are not recorded again. replaceText and clear drop both stacks.
 */
#include "Shared/Views/TextUndoHistory.h"

#include <glib.h>
#include <gtkmm/textview.h>

namespace {

// Buffer offsets count characters, so lengths are measured in UTF-8 characters, not bytes.
int characterCount(const std::string& text)
{
    return static_cast<int>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
}

bool isSpace(const std::string& character)
{
    return g_unichar_isspace(g_utf8_get_char(character.c_str()));
}

}  // namespace

TextUndoHistory::TextUndoHistory(Gtk::TextView& view) : view_(view)
{
    auto buffer = view_.get_buffer();
    // Before the buffer changes: the iterators still point at the old text.
    connections_.push_back(buffer->signal_insert().connect(
        [this](const Gtk::TextBuffer::iterator& position, const Glib::ustring& text, int) {
            if (!applying_) {
                recordInsertion(position.get_offset(), text.raw());
            }
        },
        false));
    // The erased text is read here, before the default handler takes it out of the buffer.
    connections_.push_back(buffer->signal_erase().connect(
        [this](const Gtk::TextBuffer::iterator& start, const Gtk::TextBuffer::iterator& end) {
            if (!applying_) {
                recordDeletion(start.get_offset(), view_.get_buffer()->get_text(start, end, true).raw());
            }
        },
        false));
    connections_.push_back(view_.signal_key_press_event().connect(
        [this](GdkEventKey* event) {
            const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
            // Lowered so that Ctrl+Shift+Z, which arrives as an uppercase Z keyval, matches too.
            const guint key = gdk_keyval_to_lower(event->keyval);
            if (key != GDK_KEY_z || (modifiers & GDK_CONTROL_MASK) == 0) {
                return false;
            }
            if ((modifiers & GDK_SHIFT_MASK) != 0) {
                redo();
            } else {
                undo();
            }
            return true;
        },
        false));
}

TextUndoHistory::~TextUndoHistory()
{
    for (auto& connection : connections_) {
        connection.disconnect();
    }
}

void TextUndoHistory::recordInsertion(int offset, const std::string& text)
{
    const int length = characterCount(text);
    if (length == 0) {
        return;
    }
    // A one-character insertion counts as typing and may join the previous step.
    const bool typed = length == 1;
    if (typed && !undoSteps_.empty()) {
        Step& last = undoSteps_.back();
        // Joins only where the last typed step ends: a step at offset 4 holding "ab" takes a
        // character inserted at offset 6.
        if (last.open && last.insertion && last.offset + characterCount(last.text) == offset) {
            last.text += text;
            // The space ends the word.
            last.open = !isSpace(text);
            redoSteps_.clear();
            return;
        }
    }
    push({.insertion = true, .offset = offset, .text = text, .open = typed && !isSpace(text)});
}

void TextUndoHistory::recordDeletion(int offset, const std::string& text)
{
    const int length = characterCount(text);
    if (length == 0) {
        return;
    }
    // Example: a step at offset 5 holding "c"; Backspace removing offset 4 makes it offset 4
    // holding "bc", while Delete at offset 5 appends instead.
    if (length == 1 && !undoSteps_.empty()) {
        Step& last = undoSteps_.back();
        if (last.open && !last.insertion) {
            if (offset + 1 == last.offset) {  // Backspace
                last.text = text + last.text;
                last.offset = offset;
                redoSteps_.clear();
                return;
            }
            if (offset == last.offset) {  // Delete
                last.text += text;
                redoSteps_.clear();
                return;
            }
        }
    }
    push({.insertion = false, .offset = offset, .text = text, .open = length == 1});
}

void TextUndoHistory::push(Step step)
{
    if (!undoSteps_.empty()) {
        // A new step ends any typing run, so a later character cannot join an older step.
        undoSteps_.back().open = false;
    }
    undoSteps_.push_back(std::move(step));
    redoSteps_.clear();
}

void TextUndoHistory::apply(const Step& step, bool reverse)
{
    auto buffer = view_.get_buffer();
    applying_ = true;
    auto start = buffer->get_iter_at_offset(step.offset);
    // Inserts when redoing an insertion or undoing a deletion; erases for the other two.
    if (step.insertion != reverse) {
        auto end = buffer->insert(start, step.text);
        buffer->place_cursor(end);
    } else {
        auto end = buffer->get_iter_at_offset(step.offset + characterCount(step.text));
        buffer->place_cursor(buffer->erase(start, end));
    }
    applying_ = false;
}

bool TextUndoHistory::undo()
{
    if (undoSteps_.empty()) {
        return false;
    }
    Step step = std::move(undoSteps_.back());
    undoSteps_.pop_back();
    // A step taken back is closed, so after a redo typing cannot extend it.
    step.open = false;
    apply(step, true);
    redoSteps_.push_back(std::move(step));
    return true;
}

bool TextUndoHistory::redo()
{
    if (redoSteps_.empty()) {
        return false;
    }
    Step step = std::move(redoSteps_.back());
    redoSteps_.pop_back();
    apply(step, false);
    undoSteps_.push_back(std::move(step));
    return true;
}

void TextUndoHistory::replaceText(const std::string& text)
{
    // The guard keeps set_text's erase and insert out of the history; both stacks are then emptied
    // anyway.
    applying_ = true;
    view_.get_buffer()->set_text(text);
    applying_ = false;
    clear();
}

void TextUndoHistory::clear()
{
    undoSteps_.clear();
    redoSteps_.clear();
}
