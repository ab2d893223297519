/*
 * Builds the root view of the floating panel from its content. The size request comes from the
 * content's panelSize. Then either the clipboard card is built (a draggable header, a separator
 * and a body holding the tab view) or the instant search card is taken from the services. The
 * size-change callback is stored with a no-op fallback, so the instant search can always call it.
 */
#include "Features/ClipboardPanel/FunctionKeyPanelView.h"

#include <gtkmm/label.h>
#include <gtkmm/separator.h>

#include "Platform/SymbolIcon.h"
#include "Shared/Views/PanelDragHandleView.h"

FunctionKeyPanelView::FunctionKeyPanelView(FunctionKeyPanelContent content, const Services& services,
                                           PanelSizeChange onPanelSizeChange)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      content_(std::move(content)),
      onPanelSizeChange_(onPanelSizeChange ? std::move(onPanelSizeChange) : [](Platform::Size) {})
{
    const Platform::Size size = content_.panelSize();
    // Fractional sizes are truncated by the cast, and in GTK the request is a minimum size, not a
    // fixed one.
    set_size_request(static_cast<int>(size.width), static_cast<int>(size.height));
    if (content_.isClipboard()) {
        get_style_context()->add_class("function-key-panel");
        // Only the clipboard body gets the panel's card style class; the instant search styles its
        // own card.
        buildClipboardBody(services.clipboard);
    } else {
        buildInstantSearchBody(services);
    }
    show_all();
}

// The symbol and the title on a strip that drags the panel.
Gtk::Widget& FunctionKeyPanelView::makeHeader()
{
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row->get_style_context()->add_class("function-key-panel-header");
    row->set_size_request(-1, headerHeight);
    auto* symbol = Platform::SymbolIcon::named(content_.systemImage(), 14);
    symbol->get_style_context()->add_class("symbol");
    auto* title = Gtk::make_managed<Gtk::Label>(content_.title());
    title->get_style_context()->add_class("title");
    title->set_xalign(0);
    row->pack_start(*symbol, Gtk::PACK_SHRINK);
    row->pack_start(*title, Gtk::PACK_SHRINK);

    // The header row is wrapped in the drag handle so that pressing anywhere on the strip moves
    // the panel; the managed widgets belong to the container they are added to.
    auto* handle = Gtk::make_managed<PanelDragHandleView>();
    handle->add(*row);
    return *handle;
}

void FunctionKeyPanelView::buildClipboardBody(const ClipboardPanelTabView::Environment& environment)
{
    pack_start(makeHeader(), Gtk::PACK_SHRINK);
    pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
    // The clipboard panel's tab view fills the body; it decides nothing of
    // its own size.
    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
    body->get_style_context()->add_class("function-key-panel-body");
    body->set_halign(Gtk::ALIGN_FILL);
    body->set_valign(Gtk::ALIGN_FILL);
    // The pointer is kept for clipboardPanelTabView(); the body box owns the widget, and the
    // pointer stays null for the instant search.
    clipboardPanelTabView_ = Gtk::make_managed<ClipboardPanelTabView>(environment);
    body->pack_start(*clipboardPanelTabView_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
}

void FunctionKeyPanelView::buildInstantSearchBody(const Services& services)
{
    // The instant search brings its own card: header, divider and page.
    const std::string* copiedText = content_.copiedText();
    // A missing copied text becomes an empty string, and the stored callback passed on is never
    // empty, thanks to the fallback in the constructor.
    pack_start(*services.makeInstantSearchPanel(copiedText ? *copiedText : std::string(), onPanelSizeChange_),
               Gtk::PACK_EXPAND_WIDGET);
}
