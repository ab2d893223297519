/*
 * Registers the find-in-page and close-find application actions, binds them to Ctrl+F and Escape,
 * and sends them to the web view controller's find bar. Both actions' enabled states are worked
 * out again whenever the bar's visibility or the required-update flag changes.
 */
#include "App/FindCommands.h"

#include "Core/RemoteConfig/RemoteConfigService.h"
#include "Features/ChatBrowser/WebViewController.h"

FindCommands::FindCommands(Gtk::Application& application, WebViewController& controller,
                           RemoteConfigService& remoteConfig)
    : controller_(controller), remoteConfig_(remoteConfig)
{
    findInPage_ =
        application.add_action(findInPageAction, sigc::mem_fun(controller_, &WebViewController::showFindInterface));
    closeFind_ =
        application.add_action(closeFindAction, sigc::mem_fun(controller_, &WebViewController::closeFindInterface));
    application.set_accel_for_action(std::string("app.") + findInPageAction, "<Primary>f");
    application.set_accel_for_action(std::string("app.") + closeFindAction, "Escape");

    // Both signals share one handler, and the direct call below sets the first states before
    // either signal fires.
    controller_.signalFindBarVisibilityChanged().connect(sigc::mem_fun(*this, &FindCommands::updateCloseFindEnabled));
    remoteConfig_.signalIsRequiredUpdateChanged().connect(sigc::mem_fun(*this, &FindCommands::updateCloseFindEnabled));
    updateCloseFindEnabled();
}

// A disabled action leaves its accelerator unclaimed, so Escape falls through
// to the focused widget.
// While the update gate covers the window neither command acts.
void FindCommands::updateCloseFindEnabled()
{
    const bool isRequiredUpdate = remoteConfig_.isRequiredUpdate();
    findInPage_->set_enabled(!isRequiredUpdate);
    // Close Find needs a visible bar and no required update; otherwise Escape stays with the
    // focused widget.
    closeFind_->set_enabled(controller_.isFindBarVisible() && !isRequiredUpdate);
}
