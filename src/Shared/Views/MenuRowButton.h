#pragma once

#include <functional>

#include <gtkmm/box.h>
#include <gtkmm/button.h>

// A flat row of a card's menu (the settings menus, the window-size
// choices): a button that never takes the focus, its content in a row, and
// the "hovered" style class while the pointer is over it. A click runs the
// action; a row made to act on pointing runs it too when the pointer enters,
// so moving over a menu opens what the row under the pointer opens.
class MenuRowButton : public Gtk::Button {
public:
    enum class Pointing { onlyHighlights, runsAction };

    MenuRowButton(int contentSpacing, std::function<void()> action, Pointing pointing = Pointing::onlyHighlights);

    bool isHovered() const { return isHovered_; }

protected:
    // Where a row puts its symbol and title.
    Gtk::Box& content() { return content_; }

private:
    void setHovered(bool hovered);
    void runAction();

    std::function<void()> action_;
    Pointing pointing_;
    bool isHovered_ = false;
    Gtk::Box content_;
};
