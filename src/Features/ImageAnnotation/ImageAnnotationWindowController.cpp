#include "Features/ImageAnnotation/ImageAnnotationWindowController.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/stylecontext.h>

#include "Features/ImageAnnotation/ImageAnnotationEditorStyle.h"
#include "Features/ImageAnnotation/ImageAnnotationEditorView.h"
#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"
#include "Features/ImageAnnotation/ImageAnnotationTitlebarSaveView.h"
#include "Features/ImageAnnotation/ImageAnnotationTitlebarView.h"
#include "Platform/AppActivation.h"
#include "Platform/AtomicFile.h"
#include "Platform/ImageCodec.h"

namespace {

using Controller = ImageAnnotationWindowController;

enum PromptResponse { saveResponse = 1, discardResponse = 2 };

// The open editors. Never destroyed: they hold windows, which must not
// outlive GTK in a static destructor; the application closes them at quit.
std::vector<std::unique_ptr<Controller>>& openControllers()
{
    static auto* controllers = new std::vector<std::unique_ptr<Controller>>();
    return *controllers;
}

// Set once a termination signal arrived: nothing asks any more.
bool& isTerminating()
{
    static bool terminating = false;
    return terminating;
}

// The decoded, upright image in sRGB, or nothing for a file that is not one.
ImageAnnotationImage decodedImage(const std::filesystem::path& file)
{
    const auto bytes = Platform::AtomicFile::read(file, Platform::AtomicFile::Links::followed);
    if (!bytes) {
        return nullptr;
    }
    const auto image = Platform::ImageCodec::decodeInSRGB(*bytes);
    if (!image) {
        return nullptr;
    }
    return ImageAnnotationBitmap::fromStraightRGBA(*image);
}

// The key of the event as typed without modifiers, in lower case.
guint unmodifiedLowercaseKey(const GdkEventKey* event)
{
    guint keyval = event->keyval;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
    gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(0), event->group, &keyval,
                                        nullptr, nullptr, nullptr);
    return gdk_keyval_to_lower(keyval);
}

}  // namespace

ImageAnnotationWindowController* ImageAnnotationWindowController::present(const std::filesystem::path& sourcePath,
                                                                          const Environment& environment)
{
    ImageAnnotationImage image = decodedImage(sourcePath);
    if (!image) {
        environment.openUndecodableFile(sourcePath);
        return nullptr;
    }
    auto& controllers = openControllers();
    controllers.push_back(std::make_unique<Controller>(sourcePath, std::move(image), environment));
    Controller& controller = *controllers.back();
    controller.window_.show_all();
    Platform::AppActivation::presentWindow(controller.window_);
    return &controller;
}

std::vector<ImageAnnotationWindowController*> ImageAnnotationWindowController::activeControllers()
{
    std::vector<Controller*> active;
    for (const auto& controller : openControllers()) {
        active.push_back(controller.get());
    }
    return active;
}

bool ImageAnnotationWindowController::reviewUnsavedEditorsBeforeQuit()
{
    for (Controller* controller : activeControllers()) {
        if (isTerminating()) {
            return false;
        }
        // One closed while an earlier one asked is gone already.
        const auto& open = openControllers();
        if (std::ranges::none_of(open, [controller](const auto& owned) { return owned.get() == controller; })) {
            continue;
        }
        if (!controller->windowShouldClose()) {
            return false;
        }
        controller->close();
    }
    return true;
}

void ImageAnnotationWindowController::abandonPromptsForTermination()
{
    isTerminating() = true;
    for (const auto& controller : openControllers()) {
        if (controller->runningDialog_) {
            controller->runningDialog_->response(Gtk::RESPONSE_CANCEL);
        }
    }
}

ImageAnnotationWindowController::ImageAnnotationWindowController(const std::filesystem::path& sourcePath,
                                                                 ImageAnnotationImage image,
                                                                 const Environment& environment)
    : environment_(environment),
      document_(std::make_unique<ImageAnnotationDocument>(sourcePath, std::move(image), environment.textMetrics,
                                                          environment.removeBackground))
{
    buildWindow();
}

ImageAnnotationWindowController::~ImageAnnotationWindowController()
{
    // The views refer to the document: they go first.
    window_.remove();
    editorView_.reset();
    saveView_.reset();
    titlebarView_.reset();
}

void ImageAnnotationWindowController::buildWindow()
{
    window_.set_default_size(defaultWidth, defaultHeight);
    window_.set_size_request(minimumWidth, minimumHeight);
    window_.set_position(Gtk::WIN_POS_CENTER);
    window_.get_style_context()->add_class("image-annotation-window");

    editorView_ = std::make_unique<ImageAnnotationEditorView>(*document_, environment_.textMetrics);
    window_.add(*editorView_);
    installTitlebar();
    window_.set_title(document_->sourcePath().filename().string());
    installKeyEquivalents();
    window_.signal_delete_event().connect([this](GdkEventAny*) { return handleCloseRequest(); });
    if (environment_.addApplicationWindow) {
        environment_.addApplicationWindow(window_);
    }
}

// The title bar: the tool groups at the left, the save button at the right,
// on the editor's header colour; the file name is the window's title but is
// not shown in it.
void ImageAnnotationWindowController::installTitlebar()
{
    titlebarView_ = std::make_unique<ImageAnnotationTitlebarView>(*document_, environment_.tooltips);
    saveView_ = std::make_unique<ImageAnnotationTitlebarSaveView>(*document_, environment_.tooltips,
                                                                  [this] { saveFromTitlebar(); });

    titlebarContainer_.set_size_request(ImageAnnotationTitlebarView::width, ImageAnnotationTitlebarView::height);
    titlebarContainer_.set_valign(Gtk::ALIGN_CENTER);
    titlebarContainer_.pack_start(*titlebarView_, Gtk::PACK_EXPAND_WIDGET);
    saveContainer_.set_size_request(ImageAnnotationTitlebarSaveView::width, ImageAnnotationTitlebarSaveView::height);
    saveContainer_.set_valign(Gtk::ALIGN_CENTER);
    saveContainer_.pack_start(*saveView_, Gtk::PACK_EXPAND_WIDGET);

    headerBar_.set_show_close_button(true);
    headerBar_.set_decoration_layout(":minimize,maximize,close");
    headerBar_.set_custom_title(hiddenTitle_);
    headerBar_.pack_start(titlebarContainer_);
    headerBar_.pack_end(saveContainer_);

    // The header's own theme background gives way to the editor's colour,
    // painted beneath the buttons and read again at every draw, so it
    // follows a change between light and dark.
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data("headerbar { background: none; box-shadow: none; }");
    headerBar_.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    headerBar_.signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>& cr) {
            ImageAnnotationEditorStyle::drawHeaderBackground(headerBar_, cr);
            return false;
        },
        false);
    headerBar_.signal_style_updated().connect([this] { headerBar_.queue_draw(); });
    window_.set_titlebar(headerBar_);
}

// Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y reach the window before any of its
// widgets, as key equivalents go ahead of the views.
void ImageAnnotationWindowController::installKeyEquivalents()
{
    window_.signal_key_press_event().connect(sigc::mem_fun(*this, &Controller::handleKeyEquivalent), false);
}

// Undo and redo go through the canvas, which refuses them while a pointer
// gesture runs. The three keys are taken even when there is nothing to undo
// or redo; Alt is not looked at.
bool ImageAnnotationWindowController::handleKeyEquivalent(GdkEventKey* event)
{
    if ((event->state & GDK_CONTROL_MASK) == 0) {
        return false;
    }
    const guint key = unmodifiedLowercaseKey(event);
    const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    auto& canvas = editorView_->canvasController();
    if (key == GDK_KEY_z && shift) {
        canvas.redo();
    } else if (key == GDK_KEY_z) {
        canvas.undo();
    } else if (key == GDK_KEY_y) {
        canvas.redo();
    } else {
        return false;
    }
    return true;
}

// The window manager's close button: the window closes only when
// windowShouldClose agrees.
bool ImageAnnotationWindowController::handleCloseRequest()
{
    if (windowShouldClose()) {
        close();
    }
    return true;
}

bool ImageAnnotationWindowController::windowShouldClose()
{
    if (document_->commitActiveTextEditing) {
        document_->commitActiveTextEditing();
    }
    if (!document_->hasUnsavedChanges()) {
        return true;
    }
    if (isTerminating()) {
        return false;
    }
    Gtk::MessageDialog prompt(window_, unsavedPromptTitle, false, Gtk::MESSAGE_WARNING, Gtk::BUTTONS_NONE, true);
    prompt.set_secondary_text(unsavedPromptText);
    prompt.add_button(saveButtonTitle, saveResponse);
    prompt.add_button(discardButtonTitle, discardResponse);
    prompt.add_button(cancelButtonTitle, Gtk::RESPONSE_CANCEL);
    prompt.set_default_response(saveResponse);
    switch (runModal(prompt)) {
    case saveResponse:
        // Unlike the title bar's button, the clipboard panel stays hidden.
        return performSave();
    case discardResponse: return true;
    default: return false;
    }
}

void ImageAnnotationWindowController::saveFromTitlebar()
{
    if (!performSave()) {
        return;
    }
    close();
    if (environment_.showClipboardNearMouse) {
        environment_.showClipboardNearMouse();
    }
}

bool ImageAnnotationWindowController::performSave()
{
    if (document_->commitActiveTextEditing) {
        document_->commitActiveTextEditing();
    }
    if (!document_->hasUnsavedChanges()) {
        return false;
    }
    const auto pngData = ImageAnnotationRenderer::pngData(*document_, environment_.textMetrics);
    if (!pngData) {
        presentSaveError(description(pngData.error()));
        return false;
    }
    const std::string sourceName = document_->sourcePath().filename().string();
    if (const auto saved = environment_.shelfOutput.save(sourceName, *pngData); !saved) {
        presentSaveError(saved.error());
        return false;
    }
    document_->markSaved();
    return true;
}

void ImageAnnotationWindowController::presentSaveError(const std::string& reason)
{
    Gtk::MessageDialog alert(window_, saveErrorTitle, false, Gtk::MESSAGE_WARNING, Gtk::BUTTONS_OK, true);
    alert.set_secondary_text(reason);
    runModal(alert);
}

int ImageAnnotationWindowController::runModal(Gtk::Dialog& dialog)
{
    if (isTerminating()) {
        return Gtk::RESPONSE_CANCEL;
    }
    // Attached to this editor: above it and centred on it, out of the task
    // bar, and titled with the file it is about.
    dialog.set_transient_for(window_);
    dialog.set_modal(true);
    dialog.set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
    dialog.set_skip_taskbar_hint(true);
    dialog.set_title(document_->sourcePath().filename().string());
    Gtk::Dialog* const outer = runningDialog_;
    runningDialog_ = &dialog;
    const int response = dialog.run();
    runningDialog_ = outer;
    return response;
}

// The window goes, and the controller with it once the main loop is back:
// this may run inside one of the window's own handlers.
void ImageAnnotationWindowController::close()
{
    if (isClosed_) {
        return;
    }
    isClosed_ = true;
    window_.hide();
    auto& controllers = openControllers();
    const auto entry = std::ranges::find_if(controllers, [this](const auto& owned) { return owned.get() == this; });
    if (entry == controllers.end()) {
        return;
    }
    std::shared_ptr<Controller> leaving(std::move(*entry));
    controllers.erase(entry);
    Glib::signal_idle().connect_once([leaving] {});
}

void ImageAnnotationWindowController::closeAllWithoutAsking()
{
    auto& controllers = openControllers();
    while (!controllers.empty()) {
        std::unique_ptr<Controller> leaving = std::move(controllers.back());
        controllers.pop_back();
        leaving->isClosed_ = true;
        leaving->window_.hide();
    }
}
