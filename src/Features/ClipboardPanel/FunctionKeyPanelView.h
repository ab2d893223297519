#pragma once

#include <functional>
#include <string>

#include <gtkmm/box.h>

#include "Core/Clipboard/FunctionKeyPanelContent.h"
#include "Features/ClipboardPanel/ClipboardPanelTabView.h"

// The root view of the floating fn-key panel. For the clipboard it draws the
// panel's own card: a header that drags the panel, a divider, and the body
// with the clipboard panel. The instant search brings its own card; it asks
// for another panel size through `onPanelSizeChange`. A new view is built for
// every new content, so what a view shows starts afresh with it.
class FunctionKeyPanelView : public Gtk::Box {
public:
    using PanelSizeChange = std::function<void(Platform::Size)>;

    // What the panel's bodies are made with.
    struct Services {
        // The clipboard panel's store, reset centre, clock and pages.
        ClipboardPanelTabView::Environment clipboard;
        // Makes the instant search's card (a managed widget) for a copied
        // text; it asks for other panel sizes through the given function.
        std::function<Gtk::Widget*(const std::string& copiedText, PanelSizeChange onPanelSizeChange)>
            makeInstantSearchPanel;
    };

    FunctionKeyPanelView(FunctionKeyPanelContent content, const Services& services,
                         PanelSizeChange onPanelSizeChange = {});

    const FunctionKeyPanelContent& content() const { return content_; }
    // The clipboard panel in the body; null for the instant search.
    ClipboardPanelTabView* clipboardPanelTabView() const { return clipboardPanelTabView_; }

    // The header's height.
    static constexpr int headerHeight = 30;

private:
    Gtk::Widget& makeHeader();
    void buildClipboardBody(const ClipboardPanelTabView::Environment& environment);
    void buildInstantSearchBody(const Services& services);

    FunctionKeyPanelContent content_;
    PanelSizeChange onPanelSizeChange_;
    ClipboardPanelTabView* clipboardPanelTabView_ = nullptr;
};
