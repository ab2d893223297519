#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

// The annotation document's undo history: a stack of steps, each a handler
// with the action name shown in the Undo and Redo commands. A handler run by
// undo() registers its opposite step, which lands on the redo stack; run by
// redo(), its opposite lands back on the undo stack. A step registered
// outside undo and redo is a new edit and empties the redo stack.
//
// Main thread only.
class ImageAnnotationUndoStack {
public:
    using Handler = std::function<void()>;

    void registerUndo(std::string actionName, Handler handler);

    bool canUndo() const { return !undoSteps_.empty(); }
    bool canRedo() const { return !redoSteps_.empty(); }
    std::size_t undoCount() const { return undoSteps_.size(); }
    // The action name of the step undo() (redo()) would run; empty when none.
    std::string undoActionName() const;
    std::string redoActionName() const;

    // Nothing happens when there is nothing to undo (redo).
    void undo();
    void redo();
    void removeAllActions();

    // After every change of the stacks.
    sigc::signal<void()>& signalChanged() { return signalChanged_; }

private:
    struct Step {
        std::string actionName;
        Handler handler;
    };
    enum class Phase { idle, undoing, redoing };

    void run(std::vector<Step>& from, Phase phase);

    std::vector<Step> undoSteps_;
    std::vector<Step> redoSteps_;
    Phase phase_ = Phase::idle;
    sigc::signal<void()> signalChanged_;
};
