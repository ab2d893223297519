#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>

#include "Core/Memo/MemoStore.h"
#include "Core/Memo/MemoTab.h"
#include "Shared/Views/PrimaryClick.h"

class MemoTabBarView;

// One dot of the tab bar: a 22 x 28 area that takes clicks, hovers, drags and
// drops over its whole rectangle.
class MemoTabDotView : public Gtk::EventBox {
public:
    static constexpr int width = 22;
    static constexpr int height = 28;

    MemoTabDotView(MemoTabBarView& bar, MemoTab tab);

    MemoTab tab() const { return tab_; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_button_release_event(GdkEventButton* event) override;
    bool on_enter_notify_event(GdkEventCrossing* event) override;
    bool on_leave_notify_event(GdkEventCrossing* event) override;
    void on_drag_begin(const Glib::RefPtr<Gdk::DragContext>& context) override;
    void on_drag_data_get(const Glib::RefPtr<Gdk::DragContext>& context, Gtk::SelectionData& data, guint info,
                          guint time) override;
    void on_drag_end(const Glib::RefPtr<Gdk::DragContext>& context) override;
    bool on_drag_motion(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y, guint time) override;
    void on_drag_leave(const Glib::RefPtr<Gdk::DragContext>& context, guint time) override;
    bool on_drag_drop(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y, guint time) override;

private:
    MemoTabBarView& bar_;
    MemoTab tab_;
    PrimaryClick click_;
    bool dropEntered_ = false;
};

// The memo pad's eight tabs as dots in display order: the selected one larger
// with an accent bar under it, the ones holding text dark, the others pale. A
// click selects a tab; dragging a dot over another moves it to that place.
class MemoTabBarView : public Gtk::Box {
public:
    static constexpr int height = 28;
    static constexpr int spacing = 4;

    enum class DotColor {
        primary,        // the tab holds text
        paleSecondary,  // the secondary colour at 32 % opacity
    };

    explicit MemoTabBarView(MemoStore& store);

    // The dot's diameter: 9 for the selected tab, 8 for the hovered one, else 7.
    double dotSize(MemoTab tab) const;
    DotColor dotColor(MemoTab tab) const;

    std::optional<MemoTab> draggedTab() const { return draggedTab_; }
    std::optional<MemoTab> hoveredTab() const { return hoveredTab_; }
    MemoStore& store() { return store_; }
    // The dots in display order.
    std::vector<MemoTabDotView*> dots();
    MemoTabDotView& dot(MemoTab tab) { return *dots_.at(tab.id); }

    // What the dots report.
    void select(MemoTab tab);
    void setHovered(MemoTab tab, bool hovered);
    void beginDrag(MemoTab tab);
    void endDrag(MemoTab tab);
    // A drag entered the dot of `target`: the dragged tab moves to its place.
    void dropEntered(MemoTab target);
    // A drop on a dot: accepted; the drag is over.
    void performDrop();

private:
    void refreshOrder();
    void refreshDots();

    MemoStore& store_;
    std::map<std::int64_t, std::unique_ptr<MemoTabDotView>> dots_;
    std::optional<MemoTab> draggedTab_;
    std::optional<MemoTab> hoveredTab_;
};
