#pragma once

#include <memory>

#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include "App/AppDelegate.h"
#include "App/WaylandSessionNotice.h"

class ContentView;
class FindCommands;
class WebViewController;

// The application object: unique on the session bus, it owns the delegate and
// the chat controller for the life of the process and declares the one window,
// whose root view is the content view.
class quorvelaiApp : public Gtk::Application {
public:
    static Glib::RefPtr<quorvelaiApp> create();
    ~quorvelaiApp() override;

protected:
    quorvelaiApp();

    void on_startup() override;
    void on_activate() override;
    void handleShutdown();

private:
    void loadStyleSheet();
    void installCommands();
    void openMainWindow();
    void finishLaunchingAfterFirstFrame();

    AppDelegate delegate_;
    // Created at start-up, after the single-instance check: a second launch
    // never builds any of the application's state.
    std::unique_ptr<WebViewController> webViewController_;
    std::unique_ptr<FindCommands> findCommands_;
    std::unique_ptr<Gtk::Window> mainWindow_;
    std::unique_ptr<ContentView> contentView_;
    WaylandSessionNotice waylandSessionNotice_;
    bool hasFinishedLaunching_ = false;
    bool hasShownFirstFrame_ = false;
    sigc::connection firstFrame_;
};
