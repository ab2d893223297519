#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <cairomm/context.h>
#include <gdkmm/frameclock.h>
#include <gdkmm/rgba.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>

#include "Shared/Views/Drawing.h"
#include "Shared/Views/PointerButtonBox.h"

// Shows and hides a widget by fading its opacity, the way GTK 3 stands in
// for the scale-and-fade transitions of the header. A widget off screen
// changes at once. `isShown()` is where the fade is going.
class HeaderFade {
public:
    explicit HeaderFade(Gtk::Widget& widget) : widget_(widget) {}
    ~HeaderFade();
    HeaderFade(const HeaderFade&) = delete;
    HeaderFade& operator=(const HeaderFade&) = delete;

    void setShown(bool shown, std::chrono::milliseconds duration);
    bool isShown() const { return isShown_; }

private:
    bool onTick(const Glib::RefPtr<Gdk::FrameClock>& clock);
    void finish();

    Gtk::Widget& widget_;
    bool isShown_ = false;
    guint tickId_ = 0;
    gint64 start_ = 0;
    double from_ = 0;
    double to_ = 0;
    std::chrono::milliseconds duration_{0};
};

// The dark label that hangs under a hovered header button: 14-px white text
// on one line, 8 px of room on each side, 24 px high, black at 82 % with
// corners of radius 5. It never takes clicks.
class HeaderTooltip : public Gtk::DrawingArea {
public:
    static constexpr int height = 24;
    static constexpr int horizontalInset = 8;

    explicit HeaderTooltip(std::string text);
    const std::string& text() const { return text_; }

private:
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    Glib::RefPtr<Pango::Layout> makeLayout() const;

    std::string text_;
};

// A square header button showing a symbol: no chrome, a rounded tint while
// the pointer is over it, and a tooltip that the host lays out (the button
// says when it should show). A click hides the tooltip until the pointer has
// left and come back.
class HeaderIconButton : public PointerButtonBox {
public:
    enum class TooltipAlignment { leading, trailing };
    enum class VisualStyle { standard, subtle, accent, prominentCircle };

    HeaderIconButton(std::string systemImage, std::string tooltip, TooltipAlignment alignment, VisualStyle style,
                     std::function<void()> action);

    const std::string& systemImage() const { return systemImage_; }
    const std::string& tooltip() const { return tooltip_; }
    TooltipAlignment tooltipAlignment() const { return tooltipAlignment_; }
    VisualStyle visualStyle() const { return visualStyle_; }
    bool isHovered() const { return isHovered_; }
    bool isTooltipSuppressed() const { return isTooltipSuppressed_; }
    // Hovered, not suppressed and clickable.
    bool wantsTooltip() const;
    // The side of the square for a style: 26 for subtle, 28 otherwise.
    static int squareSize(VisualStyle style);

    // Hover and click, as the pointer drives them.
    void setHovered(bool hovered) override;
    void activate() override;

    // Emitted whenever wantsTooltip() may have changed.
    sigc::signal<void()>& signalTooltipChanged() { return signalTooltipChanged_; }

private:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void updateSymbolLook();

    std::string systemImage_;
    std::string tooltip_;
    TooltipAlignment tooltipAlignment_;
    VisualStyle visualStyle_;
    std::function<void()> action_;
    bool isHovered_ = false;
    bool isTooltipSuppressed_ = false;
    Gtk::Image* image_ = nullptr;
    sigc::signal<void()> signalTooltipChanged_;
};
