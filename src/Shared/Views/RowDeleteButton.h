#pragma once

#include <functional>
#include <string>

#include <gtkmm/button.h>

// The trash button at the end of a list row: flat, square, never taking the
// focus, with the "trash" symbol and a tooltip. A click runs `onDelete`.
//
// Styling: the "clipboard-row-delete-button" class.
class RowDeleteButton : public Gtk::Button {
public:
    // `symbolSize` and `side` in pixels.
    RowDeleteButton(const std::string& tooltip, int symbolSize, int side, std::function<void()> onDelete);

private:
    std::function<void()> onDelete_;
};
