/*
 * Holds a token that `requestReset` replaces with a fresh UUID before emitting the signal;
 * `shared` creates the one instance on first use.
 */
#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"

#include "Core/Support/Text.h"

ClipboardPanelScrollResetCenter::ClipboardPanelScrollResetCenter() : resetToken_(Text::makeUUID()) {}

ClipboardPanelScrollResetCenter& ClipboardPanelScrollResetCenter::shared()
{
    static ClipboardPanelScrollResetCenter center;
    return center;
}

void ClipboardPanelScrollResetCenter::requestReset()
{
    resetToken_ = Text::makeUUID();
    signalResetTokenChanged_.emit();
}
