#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include "Core/Clipboard/FunctionKeyPanelContent.h"
#include "Features/InstantSearch/InstantSearchWebViewModel.h"

class CroppedWebViewContainer;

// What the floating panel shows after Ctrl+C twice: a header with the title
// (dragging the panel), and the "続けて質問" toggle for the AI answer page's
// input plate; below it the search page of its own page model, with a
// spinner until the page may be shown. On the AI answer page the page is
// shown cropped. When the page's display mode asks for another panel size,
// the view says so through `onPanelSizeChange`.
class InstantSearchPanelView : public Gtk::Box {
public:
    using PanelSizeChange = std::function<void(Platform::Size)>;

    static constexpr int headerHeight = 36;
    static constexpr int aiPageCropLeft = 92;
    static constexpr int aiPageCropTop = 110;

    InstantSearchPanelView(const std::string& selectedText, PanelSizeChange onPanelSizeChange,
                           InstantSearchWebViewModel::Environment environment);
    ~InstantSearchPanelView() override;

    // What tests look at.
    InstantSearchWebViewModel& model() { return *model_; }
    Gtk::Button& plateToggleButton() { return *plateToggleButton_; }
    bool isShowingSpinner() const;
    CroppedWebViewContainer& webViewContainer() { return *container_; }

private:
    Gtk::Widget& makeHeader();
    Gtk::Widget& makeContent();

    void refreshContent();
    void displayModeDidChange();

    PanelSizeChange onPanelSizeChange_;
    std::unique_ptr<InstantSearchWebViewModel> model_;
    Platform::Size announcedSize_;
    Gtk::Button* plateToggleButton_ = nullptr;
    Gtk::Stack* content_ = nullptr;
    Gtk::Spinner* spinner_ = nullptr;
    CroppedWebViewContainer* container_ = nullptr;
};
