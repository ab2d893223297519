/*
 * Drives both screenshot buttons and the recognised-text button with its card. A capture call
 * disables both screenshot buttons, then reports a failure as a notice or toast, or a success as a
 * toast. For a range capture it passes the image on to text recognition. Recognised text reveals a
 * fading button whose popover card shows the text with a copy button. Every callback holds a weak
 * copy of `alive_` and returns at once when it has expired, and every completion path ends in
 * `finishCapture`, which turns the buttons back on. The button hides itself after
 * `ocrButtonDuration` unless its popover is presented.
 */
#include "Features/Header/AppHeader.h"

#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include "Features/Header/HeaderStyle.h"
#include "Platform/SymbolIcon.h"

// The two screenshots, the recognised-text button that follows a range
// screenshot, and the card that shows its text.

using Popover = HeaderPopoverState::Popover;

namespace {

// Strips the six ASCII whitespace characters from both ends: for "  ab \n", first is 2 and last is
// 3, giving substr(2, 2), which is "ab".
std::string trimmed(const std::string& text)
{
    constexpr const char* whitespace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(whitespace);
    // Reached for an empty or all-whitespace text; returning here keeps the `last - first`
    // arithmetic from running with npos.
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(whitespace);
    return text.substr(first, last - first + 1);
}

// The recognised-text card: the text, read-only, and "コピー" under it.
class OCRResultCard : public Gtk::Box {
public:
    OCRResultCard() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10) {}

    // Shows `text`: the card always shows the text its copy button copies.
    void setText(const std::string& text) { editor->get_buffer()->set_text(text); }

    // Assigned by `makeOCRCard` before its first `setText`; `setText` dereferences it, so it must
    // be set before that call.
    Gtk::TextView* editor = nullptr;
};

}  // namespace

// MARK: Screenshots

void AppHeader::captureSelectedRangeScreenshot()
{
    captureScreenshot(ScreenshotCaptureMode::selectedRange, true);
}

void AppHeader::captureFullScreenScreenshot()
{
    captureScreenshot(ScreenshotCaptureMode::fullScreen, false);
}

void AppHeader::captureScreenshot(ScreenshotCaptureMode mode, bool recognizesText)
{
    // A second press while a capture is under way, or a missing capture service, does nothing.
    if (isCapturingScreenshot_ || !environment_.capture) {
        return;
    }
    isCapturingScreenshot_ = true;
    // Both stay disabled until `finishCapture`, which is reached on each path through the
    // callbacks below.
    rangeScreenshotButton_.set_sensitive(false);
    fullScreenScreenshotButton_.set_sensitive(false);
    updateTooltips();
    std::weak_ptr<bool> alive = alive_;
    environment_.capture(
        mode, [this, alive, recognizesText](std::expected<ScreenshotCaptureResult, ScreenshotCaptureError> result) {
            if (alive.expired()) {
                return;
            }
            if (!result) {
                // An error carrying a notice goes to `presentNotice` when that exists; otherwise
                // it becomes a toast, except a cancellation, which shows nothing.
                if (const auto notice = result.error().notice(); notice && environment_.presentNotice) {
                    environment_.presentNotice(*notice);
                } else if (!result.error().isCancellation()) {
                    showToast(result.error().description());
                }
                finishCapture();
                return;
            }
            // Shown before recognition starts, so this toast appears even when recognition later
            // fails.
            showToast(screenshotCopiedText);
            if (!recognizesText || !environment_.recognizeText) {
                finishCapture();
                return;
            }
            // `finishCapture` waits for this reply, so the buttons stay disabled while recognition
            // runs.
            environment_.recognizeText(result->image,
                                       [this, alive](std::expected<std::string, ScreenshotCaptureError> text) {
                                           if (alive.expired()) {
                                               return;
                                           }
                                           if (!text) {
                                               showToast(text.error().description());
                                           } else {
                                               showOCRButton(*text);
                                           }
                                           finishCapture();
                                       });
        });
}

void AppHeader::finishCapture()
{
    isCapturingScreenshot_ = false;
    rangeScreenshotButton_.set_sensitive(true);
    fullScreenScreenshotButton_.set_sensitive(true);
    updateTooltips();
}

void AppHeader::showOCRButton(const std::string& text)
{
    // Trimming makes whitespace-only recognition count as no text.
    const std::string value = trimmed(text);
    // Cancelled before either branch so a timer left from an earlier text cannot hide the button
    // shown now.
    ocrButtonHideTask_.cancel();
    // With no text the popover closes and the button hides; `recognizedText_` keeps its previous
    // value.
    if (value.empty()) {
        popovers_.setPresented(Popover::ocr, false);
        setOCRButtonVisible(false);
        applyPopoverState();
        return;
    }
    recognizedText_ = value;
    // The popover of an earlier text may be open: it shows the new one.
    if (auto* card = dynamic_cast<OCRResultCard*>(panels_.at(Popover::ocr)->content())) {
        card->setText(recognizedText_);
    }
    setOCRButtonVisible(true);
    scheduleOCRButtonAutoHideIfNeeded();
}

void AppHeader::setOCRButtonVisible(bool visible)
{
    isOCRButtonVisible_ = visible;
    ocrButtonFade_.setShown(visible, toastTransition);
    // Clears the hover mark so the hidden button does not stay marked as hovered.
    if (!visible && ocrButton_.isHovered()) {
        ocrButton_.setHovered(false);
    }
    // The button's appearance changes the layout, so the overlays are placed again on idle.
    schedulePlacement();
}

void AppHeader::scheduleOCRButtonAutoHideIfNeeded()
{
    // Cancelling first keeps at most one hide task pending.
    ocrButtonHideTask_.cancel();
    if (!isOCRButtonVisible_ || popovers_.isPresented(Popover::ocr)) {
        return;
    }
    ocrButtonHideTask_ = environment_.clock.schedule(ocrButtonDuration, [this] {
        // Checked again when the timer fires, in case the popover opened after the task was
        // scheduled.
        if (popovers_.isPresented(Popover::ocr)) {
            return;
        }
        setOCRButtonVisible(false);
        popovers_.setPresented(Popover::ocr, false);
        applyPopoverState();
    });
}

void AppHeader::handleOCRPopoverPresentationChange()
{
    if (popovers_.isPresented(Popover::ocr)) {
        ocrButtonHideTask_.cancel();
    } else {
        scheduleOCRButtonAutoHideIfNeeded();
    }
}

// MARK: Recognised-text card

std::unique_ptr<Gtk::Widget> AppHeader::makeOCRCard()
{
    auto card = std::make_unique<OCRResultCard>();
    card->get_style_context()->add_class("ocr-result-popover");
    card->set_size_request(384 - 24, -1);
    card->property_margin() = 12;
    // The managed widgets belong to their containers; the card itself is owned by the returned
    // unique_ptr.
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_size_request(360, 220);
    scroller->get_style_context()->add_class("ocr-result-text");
    auto* editor = Gtk::make_managed<Gtk::TextView>();
    editor->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    editor->set_left_margin(10);
    editor->set_right_margin(10);
    editor->set_top_margin(8);
    editor->set_bottom_margin(8);
    // Shows the text; nothing typed there is kept.
    editor->set_editable(false);
    card->editor = editor;
    // Called only after `card->editor` is set, because `setText` dereferences it.
    card->setText(recognizedText_);
    HeaderStyle::addCss(*editor, "textview { font-size: 13px; }");
    scroller->add(*editor);
    card->pack_start(*scroller, Gtk::PACK_SHRINK);
    auto* buttonRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    auto* copyButton = Gtk::make_managed<Gtk::Button>("コピー");
    copyButton->set_image(*Platform::SymbolIcon::named("doc.on.doc", 16));
    copyButton->set_always_show_image(true);
    // Reads `recognizedText_` at click time; `showOCRButton` updates it and the card together, so
    // the copy matches what is shown.
    copyButton->signal_clicked().connect([this] {
        if (environment_.copyText) {
            environment_.copyText(recognizedText_);
        }
    });
    buttonRow->pack_end(*copyButton, Gtk::PACK_SHRINK);
    card->pack_start(*buttonRow, Gtk::PACK_SHRINK);
    card->show_all();
    return card;
}
