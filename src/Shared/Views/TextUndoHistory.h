#pragma once

#include <string>
#include <vector>

#include <sigc++/sigc++.h>

namespace Gtk {
class TextView;
}  // namespace Gtk

// Undo and redo for a plain text view: Ctrl+Z takes back the last step,
// Ctrl+Shift+Z brings it back. Typing makes one step per word (a word with
// the space that ends it); a paste or any other insertion of several
// characters at once is a step of its own, and so is a run of deletions
// with Backspace or Delete. A new edit drops what could be redone.
class TextUndoHistory {
public:
    explicit TextUndoHistory(Gtk::TextView& view);
    ~TextUndoHistory();
    TextUndoHistory(const TextUndoHistory&) = delete;
    TextUndoHistory& operator=(const TextUndoHistory&) = delete;

    // Each answers whether there was a step to take.
    bool undo();
    bool redo();
    bool canUndo() const { return !undoSteps_.empty(); }
    bool canRedo() const { return !redoSteps_.empty(); }

    // Replaces the whole text without recording it, and forgets every step:
    // what was there before is no edit of the user's.
    void replaceText(const std::string& text);
    void clear();

private:
    struct Step {
        bool insertion = false;
        int offset = 0;  // in characters
        std::string text;
        // Typing may still add to this step.
        bool open = false;
    };

    void recordInsertion(int offset, const std::string& text);
    void recordDeletion(int offset, const std::string& text);
    void push(Step step);
    void apply(const Step& step, bool reverse);

    Gtk::TextView& view_;
    std::vector<Step> undoSteps_;
    std::vector<Step> redoSteps_;
    bool applying_ = false;
    std::vector<sigc::connection> connections_;
};
