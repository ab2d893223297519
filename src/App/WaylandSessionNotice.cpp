#include "App/WaylandSessionNotice.h"

#include "Core/Settings/SettingsSchema.h"
#include "Features/Dock/WindowDockController.h"
#include "Platform/DisplaySession.h"

std::string WaylandSessionNotice::message(bool clipboardHistoryOn)
{
    std::string text = "このアプリはXWayland上で動きます。ドックはそのまま使えます。";
    text += clipboardHistoryOn ? "クリップボード履歴は、どのアプリのコピーも記録します。\n"
                               : "クリップボード履歴は、設定の「クリップボード」をオンにすると記録を始めます。\n";
    return text +
           "fnキーのパネル、Ctrl+C+C、タイピング音は、X11アプリの操作中に反応します。"
           "Waylandのアプリの操作中は、デスクトップがショートカットとして受け付けたキーだけが届きます。\n"
           "スクリーンショットとカラーピッカーは、デスクトップのポータルが対応していれば、それを通して動きます。"
           "対応していないときは、使おうとしたときにその旨を表示します。";
}

void WaylandSessionNotice::showIfNeeded(Gtk::Window& parent, Platform::Preferences& preferences,
                                        WindowDockController& dock)
{
    if (dialog_ || !Platform::DisplaySession::isWayland() || preferences.getBool(shownKey)) {
        return;
    }
    preferences.setBool(shownKey, true);
    dialog_ = std::make_unique<Gtk::MessageDialog>(parent, title, false, Gtk::MESSAGE_INFO, Gtk::BUTTONS_OK, false);
    dialog_->set_secondary_text(message(Settings::functionKeyPanelEnabled.get(preferences)));
    dialog_->set_title(title);
    dialog_->signal_response().connect([this, &dock](int) {
        dock.unregisterCollapseExclusionWindow(static_cast<Gtk::Window*>(dialog_.get()));
        dialog_->hide();
    });
    dock.suppressCollapseForFunctionPanelPresentation();
    dock.registerCollapseExclusionWindow(*dialog_);
    dialog_->show();
}
