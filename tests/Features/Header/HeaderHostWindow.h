#pragma once

#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include "Features/Header/AppHeader.h"

// A pop-up window holding a header over a stand-in for the chat area, with
// the header's layer laid over both with pass-through input, as the docked
// window's root view does.
struct HeaderHostWindow {
    void host(AppHeader& header, int chatHeight)
    {
        root = std::make_unique<Gtk::Overlay>();
        column = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        column->pack_start(header, Gtk::PACK_SHRINK);
        chatArea = std::make_unique<Gtk::EventBox>();
        chatArea->set_size_request(-1, chatHeight);
        column->pack_start(*chatArea, Gtk::PACK_EXPAND_WIDGET);
        root->add(*column);
        root->add_overlay(header.overlayLayer());
        root->set_overlay_pass_through(header.overlayLayer(), true);
        window.add(*root);
        window.show_all();
    }

    Gtk::Window window{Gtk::WINDOW_POPUP};
    std::unique_ptr<Gtk::Overlay> root;
    std::unique_ptr<Gtk::Box> column;
    std::unique_ptr<Gtk::EventBox> chatArea;
};
