#pragma once

#include <functional>

#include <gtkmm/box.h>

#include "Core/Models/FunctionKeyPanelContent.h"
#include "Features/InstantSearch/InstantSearchWebViewModel.h"

class ClipboardPanelTabView;

// The root view of the floating fn-key panel. For the clipboard it draws the
// panel's own card: a header that drags the panel, a divider, and the body
// with the clipboard panel. The instant search brings its own card; it asks
// for another panel size through `onPanelSizeChange`. A new view is built for
// every new content, so what a view shows starts afresh with it.
class FunctionKeyPanelView : public Gtk::Box {
public:
    using PanelSizeChange = std::function<void(PanelSize)>;

    // `instantSearch`: what the instant search's page works with.
    FunctionKeyPanelView(FunctionKeyPanelContent content, PanelSizeChange onPanelSizeChange,
                         InstantSearchWebViewModel::Environment instantSearch);

    const FunctionKeyPanelContent& content() const { return content_; }
    // The clipboard panel in the body; null for the instant search.
    ClipboardPanelTabView* clipboardPanelTabView() const { return clipboardPanelTabView_; }

    // The header's height.
    static constexpr int headerHeight = 30;

private:
    Gtk::Widget& makeHeader();
    void buildClipboardBody();
    void buildInstantSearchBody(InstantSearchWebViewModel::Environment environment);

    FunctionKeyPanelContent content_;
    PanelSizeChange onPanelSizeChange_;
    ClipboardPanelTabView* clipboardPanelTabView_ = nullptr;
};
