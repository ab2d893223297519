#pragma once

#include <gtkmm/button.h>
#include <gtkmm/textview.h>

#include "Features/Header/AppHeader.h"
#include "WidgetSearch.h"

// The recognised-text card's text and its "コピー" button; null when the card
// was never made.
struct OCRCardWidgets {
    Gtk::TextView* editor = nullptr;
    Gtk::Button* copyButton = nullptr;

    explicit OCRCardWidgets(AppHeader& header)
    {
        if (Gtk::Widget* content = header.panel(HeaderPopoverState::Popover::ocr).content()) {
            editor = TestSupport::findDescendant<Gtk::TextView>(*content);
            copyButton = TestSupport::findDescendant<Gtk::Button>(*content);
        }
    }
    bool found() const { return editor != nullptr && copyButton != nullptr; }
};
