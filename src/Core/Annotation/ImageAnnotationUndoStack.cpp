/*
 * Keeps two stacks of named handlers. The phase set while a handler runs decides which stack any
 * step it registers goes onto, and every change emits signalChanged_.
 */
#include "Core/Annotation/ImageAnnotationUndoStack.h"

#include <utility>

void ImageAnnotationUndoStack::registerUndo(std::string actionName, Handler handler)
{
    Step step{std::move(actionName), std::move(handler)};
    switch (phase_) {
    case Phase::undoing: redoSteps_.push_back(std::move(step)); break;
    case Phase::redoing: undoSteps_.push_back(std::move(step)); break;
    case Phase::idle:
        undoSteps_.push_back(std::move(step));
        redoSteps_.clear();
        break;
    }
    signalChanged_.emit();
}

std::string ImageAnnotationUndoStack::undoActionName() const
{
    return undoSteps_.empty() ? std::string() : undoSteps_.back().actionName;
}

std::string ImageAnnotationUndoStack::redoActionName() const
{
    return redoSteps_.empty() ? std::string() : redoSteps_.back().actionName;
}

void ImageAnnotationUndoStack::undo()
{
    run(undoSteps_, Phase::undoing);
}

void ImageAnnotationUndoStack::redo()
{
    run(redoSteps_, Phase::redoing);
}

void ImageAnnotationUndoStack::run(std::vector<Step>& from, Phase phase)
{
    // A handler that calls undo() or redo() while running gets nothing, because the phase is no
    // longer idle.
    if (from.empty() || phase_ != Phase::idle) {
        return;
    }
    // The step is popped before it runs, so a step the handler registers sits on top of the other
    // stack.
    Step step = std::move(from.back());
    from.pop_back();
    phase_ = phase;
    step.handler();
    phase_ = Phase::idle;
    signalChanged_.emit();
}

void ImageAnnotationUndoStack::removeAllActions()
{
    // Clearing already empty stacks emits no signal.
    if (undoSteps_.empty() && redoSteps_.empty()) {
        return;
    }
    undoSteps_.clear();
    redoSteps_.clear();
    signalChanged_.emit();
}
