/*
 * Builds the docked window's root: a vertical box with the chat area on top, expanding and never
 * below its minimum size, and the window configurator below it. It resumes the user's global
 * shortcuts each time the view is mapped.
 */
#include "Features/ChatBrowser/ContentView.h"

#include "Core/Services/GlobalShortcutManager.h"
#include "Features/ChatBrowser/WebViewController.h"

ContentView::ContentView(WebViewController& webViewController) : webViewController_(webViewController)
{
    get_style_context()->add_class("content-view");
    chatArea_.get_style_context()->add_class("chat-area");
    chatArea_.set_size_request(minimumChatWidth, minimumChatHeight);
    chatArea_.set_hexpand(true);
    chatArea_.set_vexpand(true);
    layout_.pack_start(chatArea_, Gtk::PACK_EXPAND_WIDGET);
    layout_.pack_start(windowConfigurator_, Gtk::PACK_SHRINK);
    add(layout_);
    show_all();
}

void ContentView::on_map()
{
    // The base handler runs first, so the widget is mapped before the shortcuts start.
    Gtk::Overlay::on_map();
    GlobalShortcutManager::shared().startConfiguredShortcutsIfAvailable();
}
