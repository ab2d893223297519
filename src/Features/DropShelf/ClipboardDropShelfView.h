#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "Core/Services/ClipboardPanelScrollResetCenter.h"
#include "Core/Services/ClipboardPanelStore.h"
#include "Shared/Views/RowListStack.h"

// The clipboard panel's third page ("ドロップ"): the drop shelf's entries,
// newest first, one line each with its files' names, or the shelf's empty
// state. Its dashed background lights up in the accent colour while a drag
// hovers over the panel; the panel's tab view receives the drops themselves.
class ClipboardDropShelfView : public Gtk::Box {
public:
    static constexpr const char* emptySymbol = "tray.and.arrow.down";
    static constexpr const char* emptyTitle = "ドロップ棚は空です";
    static constexpr const char* emptyMessage = "ファイルやフォルダをここへドロップできます。";

    ClipboardDropShelfView(bool isDropTargeted, ClipboardPanelStore& store,
                           ClipboardPanelScrollResetCenter& scrollResetCenter);
    ~ClipboardDropShelfView() override;

    bool isDropTargeted() const { return isDropTargeted_; }
    void setDropTargeted(bool targeted);

    bool showsEmptyState() const;
    // The text of each entry's line, top first.
    std::vector<std::string> lineTexts() const;
    Gtk::ScrolledWindow& scroller() { return list_.scroller(); }

    // The names of an entry's files as its line shows them.
    static std::string lineText(const ClipboardDropItem& item);

private:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void reloadLines();
    void scrollToTop();

    ClipboardPanelStore& store_;
    bool isDropTargeted_;
    RowListStack list_;
    std::vector<std::unique_ptr<Gtk::Label>> lines_;
    sigc::connection itemsConnection_;
    sigc::connection resetConnection_;
};
