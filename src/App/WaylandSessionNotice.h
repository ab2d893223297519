#pragma once

#include <memory>

#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include "Platform/Preferences.h"

class WindowDockController;

// Once, at the first launch in a Wayland session: what works there and what
// cannot. Not modal; closing it is all it asks.
class WaylandSessionNotice {
public:
    static constexpr const char* shownKey = "WaylandSessionNoticeShown";
    static constexpr const char* title = "Waylandセッションで起動しました";
    static constexpr const char* message =
        "このアプリはXWayland上で動きます。ドックとクリップボード履歴はそのまま使えます。\n"
        "fnキーのパネル、Ctrl+C+C、タイピング音は、X11アプリの操作中にだけ反応します"
        "（Waylandは他のアプリのキー入力をアプリに渡しません）。\n"
        "スクリーンショットとカラーピッカーは、デスクトップのポータルを通して動きます。"
        "初めて使うときにデスクトップが許可を求めます。";

    // Shows the notice over `parent` when the session is Wayland and it has
    // not been shown before; the stored key then says it was. Taking the
    // focus, and clicks in it, do not make the docked window slide away.
    void showIfNeeded(Gtk::Window& parent, Platform::Preferences& preferences, WindowDockController& dock);

    Gtk::MessageDialog* dialog() { return dialog_.get(); }

private:
    std::unique_ptr<Gtk::MessageDialog> dialog_;
};
