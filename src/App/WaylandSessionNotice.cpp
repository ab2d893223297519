#include "App/WaylandSessionNotice.h"

#include "Core/Settings/SettingsSchema.h"
#include "Features/Dock/WindowDockController.h"
#include "Platform/DisplaySession.h"

namespace {

// The heading inside the notice: the window's title already says that the
// session is Wayland, so the heading says what follows.
constexpr const char* heading = "この環境で使える機能と制限";

// Centred over `parent` where it stands (or is about to): a desktop that
// places a new window by its own rules (KDE's at the left edge) or none at
// all (a bare X server, at the origin) would put it away from the dock.
void centreOver(Gtk::Window& window, Gtk::Window& parent)
{
    int parentX = 0;
    int parentY = 0;
    int parentWidth = 0;
    int parentHeight = 0;
    parent.get_position(parentX, parentY);
    parent.get_size(parentWidth, parentHeight);
    Gtk::Requisition minimum;
    Gtk::Requisition natural;
    window.get_preferred_size(minimum, natural);
    window.move(parentX + (parentWidth - natural.width) / 2, parentY + (parentHeight - natural.height) / 2);
    // Asked for as the user's position, which window managers keep; a
    // program's position alone is only a hint to them.
    GdkGeometry geometry{};
    gtk_window_set_geometry_hints(window.gobj(), nullptr, &geometry, GDK_HINT_USER_POS);
}

}  // namespace

std::string WaylandSessionNotice::message(bool clipboardHistoryOn)
{
    std::string text = "このアプリはXWayland上で動きます。ドックはそのまま使えます。";
    text += clipboardHistoryOn ? "クリップボード履歴は、どのアプリのコピーも記録します。\n"
                               : "クリップボード履歴は、設定の「クリップボード」をオンにすると記録を始めます。\n";
    return text + "fnキーのパネル、Ctrl+C+C、タイピング音は、X11アプリの操作中に反応します。"
                  "Waylandのアプリの操作中は、デスクトップがショートカットとして受け付けたキーだけが届きます。\n"
                  "スクリーンショットとカラーピッカーは、デスクトップのポータルが対応していれば、それを通して動きます。"
                  "対応していないときは、使おうとしたときにその旨を表示します。";
}

void WaylandSessionNotice::showIfNeeded(Gtk::Window& parent, Platform::Preferences& preferences,
                                        WindowDockController& dock)
{
    if (dialog_ || !Platform::DisplaySession::isWayland() || Settings::waylandSessionNoticeShown.get(preferences)) {
        return;
    }
    Settings::waylandSessionNoticeShown.set(true, preferences);
    dialog_ = std::make_unique<Gtk::MessageDialog>(parent, heading, false, Gtk::MESSAGE_INFO, Gtk::BUTTONS_OK, false);
    dialog_->set_secondary_text(message(Settings::functionKeyPanelEnabled.get(preferences)));
    dialog_->set_title(title);
    centreOver(*dialog_, parent);
    dialog_->signal_response().connect([this, &dock](int) {
        dock.unregisterCollapseExclusionWindow(static_cast<Gtk::Window*>(dialog_.get()));
        dialog_->hide();
    });
    dock.suppressCollapseForFunctionPanelPresentation();
    dock.registerCollapseExclusionWindow(*dialog_);
    dialog_->show();
}
