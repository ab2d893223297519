#include "App/DesktopCaptureNoticeDialog.h"

#include <memory>

#include <glibmm/markup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>

#include "App/AppWiring.h"
#include "Features/Dock/WindowDockController.h"
#include "Platform/Pasteboard.h"

namespace DesktopCaptureNoticeDialog {

namespace {

constexpr int copyResponse = 1;
constexpr const char* copyTitle = "コマンドをコピー";
constexpr const char* copiedTitle = "コピーしました";

// Never released: a window must not outlive GTK in a static destructor.
std::unique_ptr<Gtk::MessageDialog>* shown = new std::unique_ptr<Gtk::MessageDialog>();

void close()
{
    if (*shown) {
        AppWiring::windowDockController().unregisterCollapseExclusionWindow(static_cast<Gtk::Window*>(shown->get()));
        (*shown)->hide();
    }
}

}  // namespace

void present(const DesktopCaptureNotice& notice)
{
    close();
    auto dialog =
        std::make_unique<Gtk::MessageDialog>(notice.title, false, Gtk::MESSAGE_WARNING, Gtk::BUTTONS_NONE, false);
    dialog->set_title(notice.title);
    dialog->set_secondary_text(notice.message);
    if (!notice.command.empty()) {
        // Shown whole (wrapped anywhere: a command has no word breaks to
        // speak of), selectable, and copied by the button below.
        auto* command = Gtk::make_managed<Gtk::Label>();
        // No hyphens where it wraps: the user may type it from here.
        command->set_markup("<span font_family=\"monospace\" insert_hyphens=\"false\">" +
                            Glib::Markup::escape_text(notice.command) + "</span>");
        command->set_selectable(true);
        command->set_line_wrap(true);
        command->set_line_wrap_mode(Pango::WRAP_CHAR);
        command->set_max_width_chars(64);
        command->set_xalign(0);
        command->get_style_context()->add_class("desktop-capture-command");
        dialog->get_message_area()->pack_start(*command, Gtk::PACK_SHRINK);
        command->show();
        dialog->add_button(copyTitle, copyResponse);
    }
    dialog->add_button("閉じる", Gtk::RESPONSE_CLOSE);
    dialog->set_default_response(Gtk::RESPONSE_CLOSE);
    dialog->signal_response().connect([command = notice.command, window = dialog.get()](int response) {
        if (response == copyResponse) {
            Platform::Pasteboard::general().writeText(command);
            if (auto* button = window->get_widget_for_response(copyResponse)) {
                static_cast<Gtk::Button*>(button)->set_label(copiedTitle);
            }
            return;
        }
        close();
    });
    auto& dock = AppWiring::windowDockController();
    // Taking the focus, and clicks in it, do not make the docked window
    // slide away; shown over it, it stays above it.
    dock.suppressCollapseForFunctionPanelPresentation();
    dock.registerCollapseExclusionWindow(*dialog);
    dock.keepAboveDockedWindow(*dialog);
    dialog->show();
    dialog->present();
    *shown = std::move(dialog);
}

}  // namespace DesktopCaptureNoticeDialog
