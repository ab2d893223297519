#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/scale.h>

#include "Core/DropShelf/ClipboardDropItem.h"
#include "Core/Transforms/ClipboardDropTransformOperation.h"

enum class ClipboardDropTransformPopupKind { actions, conversion, compression, resize };

// The small panel the shelf floats over its list for one entry: a menu of
// actions, the conversion targets, the compression strength or the resize
// scale. It starts nothing and never closes itself: every choice leaves
// through a callback, and the owner decides what follows. The pages after
// the actions page lead back to it, for a wrong choice.
class ClipboardDropTransformPopup : public Gtk::Box {
public:
    struct Callbacks {
        std::function<void(ClipboardDropTransformPopupKind)> onSelectKind;
        std::function<void()> onRename;
        std::function<void(ClipboardDropConversionTarget)> onConvert;
        std::function<void(ClipboardDropCompressionStrength)> onCompress;
        std::function<void(double)> onResize;
        std::function<void()> onDismiss;
    };

    static constexpr double initialResizeScale = 0.75;
    static constexpr const char* closeTooltip = "閉じる";
    static constexpr const char* backTooltip = "操作に戻る";
    // Clear of the shelf's edges around the popup, and inside it around its content.
    static constexpr int popupMargin = 10;
    static constexpr int popupPadding = 10;

    ClipboardDropTransformPopup(ClipboardDropTransformPopupKind kind, ClipboardDropItem item,
                                std::vector<ClipboardDropConversionTarget> conversionTargets, bool canCompress,
                                bool canResize, bool canRename, Callbacks callbacks);

    // Shows another page; the chosen scale and strength stay.
    void setKind(ClipboardDropTransformPopupKind kind);
    ClipboardDropTransformPopupKind kind() const { return kind_; }

    static std::string_view title(ClipboardDropTransformPopupKind kind);
    static int popupWidth(ClipboardDropTransformPopupKind kind);
    // "1440×810": each side times the scale, rounded half away from zero, at least 1.
    static std::string resizeTargetText(const Platform::PixelSize& size, double scale);
    // "75%".
    static std::string percentText(double scale);
    static std::string_view iconName(ClipboardDropConversionTarget target);

    double resizeScale() const { return resizeScale_; }
    ClipboardDropCompressionStrength compressionStrength() const { return compressionStrength_; }

    // The page's parts, for tests (null where the page has none).
    Gtk::Label& titleLabel() { return titleLabel_; }
    Gtk::Button& closeButton() { return closeButton_; }
    // Back to the actions page; shown on the other pages only.
    Gtk::Button& backButton() { return backButton_; }
    // The entries of the actions and conversion pages, top first.
    const std::vector<Gtk::Button*>& entryButtons() const { return entryButtons_; }
    Gtk::Label* byteCountLabel() const { return byteCountLabel_; }
    const std::vector<Gtk::RadioButton*>& strengthButtons() const { return strengthButtons_; }
    Gtk::Label* targetSizeLabel() const { return targetSizeLabel_; }
    Gtk::Label* percentLabel() const { return percentLabel_; }
    Gtk::Label* unavailableLabel() const { return unavailableLabel_; }
    Gtk::Scale* slider() const { return slider_; }
    Gtk::Button* confirmButton() const { return confirmButton_; }

private:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void rebuildPage();
    Gtk::Button* addEntry(Gtk::Box& page, const std::string& text, std::string_view symbol, bool enabled,
                          std::function<void()> onTap);
    void buildActionsPage(Gtk::Box& page);
    void buildConversionPage(Gtk::Box& page);
    void buildCompressionPage(Gtk::Box& page);
    void buildResizePage(Gtk::Box& page);
    Gtk::Button* confirm(Gtk::Box& page, const std::string& text, std::string_view symbol, std::function<void()> onTap);
    void showResizeTexts();
    void holdCloseTooltipUntilThePointerMoves();

    ClipboardDropTransformPopupKind kind_;
    ClipboardDropItem item_;
    std::vector<ClipboardDropConversionTarget> conversionTargets_;
    bool canCompress_;
    bool canResize_;
    bool canRename_;
    Callbacks callbacks_;
    double resizeScale_ = initialResizeScale;
    ClipboardDropCompressionStrength compressionStrength_ = ClipboardDropCompressionStrength::strong;

    Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Label titleLabel_;
    Gtk::Button backButton_;
    Gtk::Button closeButton_;
    // Where the pointer rested when the popup appeared (root coordinates).
    std::optional<std::pair<double, double>> restingPointer_;
    Gtk::Box* page_ = nullptr;
    std::vector<Gtk::Button*> entryButtons_;
    Gtk::Label* byteCountLabel_ = nullptr;
    std::vector<Gtk::RadioButton*> strengthButtons_;
    Gtk::Label* targetSizeLabel_ = nullptr;
    Gtk::Label* percentLabel_ = nullptr;
    Gtk::Label* unavailableLabel_ = nullptr;
    Gtk::Scale* slider_ = nullptr;
    Gtk::Button* confirmButton_ = nullptr;
};
