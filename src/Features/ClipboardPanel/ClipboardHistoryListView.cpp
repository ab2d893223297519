#include "Features/ClipboardPanel/ClipboardHistoryListView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include <glibmm/main.h>
#include <gdkmm/general.h>
#include <gtkmm/icontheme.h>

#include "Core/Support/LocalizedFormat.h"
#include "Platform/AppPaths.h"
#include "Platform/ImageCodec.h"
#include "Platform/SymbolIcon.h"
#include "Shared/Views/ClipboardRowText.h"
#include "Shared/Views/Drawing.h"

namespace {

using Clock = std::chrono::system_clock;

constexpr int leadingIconSize = 24;
constexpr int accessorySize = 34;
constexpr double thumbnailCornerRadius = 6;
constexpr int dragImageSize = 42;
constexpr double dragImageCornerRadius = 6;
// The dragged picture's longer side: 72 % of the drag image.
constexpr double dragImageContentSide = dragImageSize * 0.72;
// Icons and previews are small; anything larger than this is not shown.
constexpr std::int64_t imagePixelBudget = 4096 * 4096;

// An image from stored PNG (or other image) bytes; nothing when they are
// missing or not an image.
Glib::RefPtr<Gdk::Pixbuf> pixbufFromImageData(const std::optional<std::string>& data)
{
    if (!data || data->empty()) {
        return {};
    }
    const auto image = Platform::ImageCodec::decode(*data, imagePixelBudget);
    if (!image || image->width <= 0 || image->height <= 0) {
        return {};
    }
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, image->width, image->height);
    const auto rowBytes = static_cast<std::size_t>(image->width) * 4;
    for (int y = 0; y < image->height; ++y) {
        std::memcpy(pixbuf->get_pixels() + static_cast<std::size_t>(y) * pixbuf->get_rowstride(),
                    image->rgba.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
    }
    return pixbuf;
}

Gdk::RGBA themeColor(const Glib::RefPtr<Gtk::StyleContext>& style, const char* name, const char* fallback)
{
    Gdk::RGBA color;
    if (!style || !style->lookup_color(name, color)) {
        color.set(fallback);
    }
    return color;
}

// The 42 × 42 picture under the pointer while a history item is dragged: the
// source scaled so its longer side is 72 % of the square, on a rounded card.
Cairo::RefPtr<Cairo::ImageSurface> renderDragImage(const Glib::RefPtr<Gdk::Pixbuf>& source,
                                                   const Glib::RefPtr<Gtk::StyleContext>& style)
{
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, dragImageSize, dragImageSize);
    auto cr = Cairo::Context::create(surface);
    const Gdk::RGBA background = themeColor(style, "theme_bg_color", "#ffffff");
    Drawing::roundedRectangle(cr, 0, 0, dragImageSize, dragImageSize, dragImageCornerRadius);
    cr->set_source_rgba(background.get_red(), background.get_green(), background.get_blue(), 0.94);
    cr->fill();
    if (source) {
        const double width = source->get_width();
        const double height = source->get_height();
        const double scale =
            std::min(dragImageContentSide / std::max(width, 1.0), dragImageContentSide / std::max(height, 1.0));
        cr->save();
        cr->translate((dragImageSize - width * scale) / 2, (dragImageSize - height * scale) / 2);
        cr->scale(scale, scale);
        Gdk::Cairo::set_source_pixbuf(cr, source, 0, 0);
        auto pattern = Cairo::RefPtr<Cairo::SurfacePattern>::cast_dynamic(cr->get_source());
        if (pattern) {
            pattern->set_filter(Cairo::FILTER_BEST);
        }
        cr->paint();
        cr->restore();
    }
    const Gdk::RGBA separator = themeColor(style, "borders", "#c0bfbc");
    Drawing::roundedRectangle(cr, 0.5, 0.5, dragImageSize - 1, dragImageSize - 1, dragImageCornerRadius);
    cr->set_source_rgba(separator.get_red(), separator.get_green(), separator.get_blue(), 0.4);
    cr->set_line_width(1);
    cr->stroke();
    return surface;
}

Glib::RefPtr<Gdk::Pixbuf> themedIcon(const std::string& iconName, int size,
                                     const Glib::RefPtr<Gtk::StyleContext>& style)
{
    try {
        const auto theme = Gtk::IconTheme::get_default();
        auto info = theme->lookup_icon(iconName, size, Gtk::ICON_LOOKUP_FORCE_SIZE);
        if (!info) {
            return {};
        }
        bool wasSymbolic = false;
        return style ? info.load_symbolic(style, wasSymbolic) : info.load_icon();
    } catch (const Glib::Error&) {
        return {};
    }
}

}  // namespace

ClipboardHistoryListEnvironment ClipboardHistoryListEnvironment::shared()
{
    return {
        .store = ClipboardHistoryStore::shared(),
        .scrollResetCenter = ClipboardPanelScrollResetCenter::shared(),
        .clock = Platform::Clock::system(),
        .currentDate = [] { return Clock::now(); },
        .cachesDirectory = Platform::AppPaths::shared().cachesDirectory(),
    };
}

// ---------------------------------------------------------------------------
// Row

ClipboardHistoryListView::Row::Row(ClipboardHistoryItem item, Clock::time_point relativeTo, Actions actions)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
      item_(std::move(item)),
      actions_(std::move(actions)),
      contentRow_(Gtk::ORIENTATION_HORIZONTAL, 8),
      textColumn_(Gtk::ORIENTATION_VERTICAL, 3),
      metaRow_(Gtk::ORIENTATION_HORIZONTAL, 5),
      sourceApp_(item_.sourceAppName),
      dragSource_(content_)
{
    get_style_context()->add_class("clipboard-history-row");

    buildLeadingIcon();

    primary_.get_style_context()->add_class("primary");
    ClipboardRowText::show(primary_, primaryText(item_), 2);
    primary_.set_xalign(0);
    primary_.set_width_chars(1);
    primary_.set_max_width_chars(1);
    primary_.set_hexpand(true);

    metaRow_.get_style_context()->add_class("meta");
    for (auto* label : {&sourceApp_, &relativeTime_}) {
        label->set_single_line_mode(true);
        label->set_ellipsize(Pango::ELLIPSIZE_END);
        label->set_xalign(0);
    }
    characterCount_.set_single_line_mode(true);
    metaRow_.pack_start(sourceApp_, Gtk::PACK_SHRINK);
    metaRow_.pack_start(relativeTime_, Gtk::PACK_SHRINK);
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_size_request(6, -1);
    metaRow_.pack_start(*spacer, Gtk::PACK_EXPAND_WIDGET);
    if (const auto count = LocalizedFormat::characterCountText(item_.previewText)) {
        characterCount_.set_text(*count);
        metaRow_.pack_start(characterCount_, Gtk::PACK_SHRINK);
    }
    setRelativeTo(relativeTo);

    textColumn_.pack_start(primary_, Gtk::PACK_SHRINK);
    textColumn_.pack_start(metaRow_, Gtk::PACK_SHRINK);
    textColumn_.set_valign(Gtk::ALIGN_CENTER);
    textColumn_.set_hexpand(true);

    contentRow_.pack_start(leadingIcon_, Gtk::PACK_SHRINK);
    contentRow_.pack_start(textColumn_, Gtk::PACK_EXPAND_WIDGET);
    buildAccessory();
    contentRow_.set_margin_start(8);
    contentRow_.set_margin_end(8);
    contentRow_.set_margin_top(7);
    contentRow_.set_margin_bottom(7);

    content_.get_style_context()->add_class("clipboard-history-row-content");
    content_.add(contentRow_);
    content_.set_size_request(-1, 54);
    content_.set_hexpand(true);
    content_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON_MOTION_MASK);

    // Bubble phase and unclaimed until the drag starts: the page drag of the
    // panel, a capture-phase gesture above, may still take a press over.
    pressGesture_ = Gtk::GestureDrag::create(content_);
    pressGesture_->set_button(GDK_BUTTON_PRIMARY);
    pressGesture_->set_propagation_phase(Gtk::PHASE_BUBBLE);
    pressGesture_->signal_drag_begin().connect(sigc::mem_fun(*this, &Row::onPressBegin));
    pressGesture_->signal_drag_update().connect(sigc::mem_fun(*this, &Row::onPressUpdate));
    pressGesture_->signal_drag_end().connect(sigc::mem_fun(*this, &Row::onPressEnd));
    pressGesture_->signal_cancel().connect(sigc::mem_fun(*this, &Row::onPressCancelled));

    deleteButton_.set_relief(Gtk::RELIEF_NONE);
    deleteButton_.set_image(*Platform::SymbolIcon::named("trash", 12));
    deleteButton_.set_tooltip_text(deleteHelp);
    deleteButton_.set_size_request(24, 24);
    deleteButton_.set_valign(Gtk::ALIGN_CENTER);
    deleteButton_.set_focus_on_click(false);
    deleteButton_.get_style_context()->add_class("clipboard-row-delete-button");
    deleteButton_.signal_clicked().connect([this] {
        if (actions_.remove) {
            actions_.remove();
        }
    });

    pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(deleteButton_, Gtk::PACK_SHRINK);
    show_all_children();
}

ClipboardHistoryListView::Row::~Row() = default;

std::string ClipboardHistoryListView::Row::primaryText(const ClipboardHistoryItem& item)
{
    for (const auto* candidate : {&item.previewText, &item.urlTitle, &item.sourceURL}) {
        if (*candidate && !(*candidate)->empty()) {
            return **candidate;
        }
    }
    return item.previewImagePNGData ? imageFallbackText : noPreviewText;
}

void ClipboardHistoryListView::Row::setRelativeTo(Clock::time_point relativeTo)
{
    relativeTime_.set_text(LocalizedFormat::relativeTimeText(item_.createdAt, relativeTo));
}

void ClipboardHistoryListView::Row::buildLeadingIcon()
{
    leadingIcon_.set_size_request(leadingIconSize, leadingIconSize);
    leadingIcon_.set_valign(Gtk::ALIGN_CENTER);
    sourceIcon_ = pixbufFromImageData(item_.sourceIconPNGData);
    hasSourceIcon_ = static_cast<bool>(sourceIcon_);
    if (sourceIcon_) {
        const double scale = std::min(double(leadingIconSize) / sourceIcon_->get_width(),
                                      double(leadingIconSize) / sourceIcon_->get_height());
        const int width = std::max(1, int(std::lround(sourceIcon_->get_width() * scale)));
        const int height = std::max(1, int(std::lround(sourceIcon_->get_height() * scale)));
        leadingIcon_.set(sourceIcon_->scale_simple(width, height, Gdk::INTERP_BILINEAR));
    } else {
        leadingIcon_.set_from_icon_name(Platform::SymbolIcon::iconName("doc.on.clipboard"), Gtk::ICON_SIZE_BUTTON);
        leadingIcon_.set_pixel_size(17);
        leadingIcon_.get_style_context()->add_class("symbol");
    }
}

void ClipboardHistoryListView::Row::buildAccessory()
{
    thumbnail_ = pixbufFromImageData(item_.previewImagePNGData);
    if (thumbnail_) {
        accessory_ = Accessory::thumbnail;
    } else if ((swatchColor_ = ClipboardColorCode::fromText(item_.previewText))) {
        accessory_ = Accessory::colorSwatch;
    } else {
        return;
    }
    accessoryArea_.set_size_request(accessorySize, accessorySize);
    accessoryArea_.set_valign(Gtk::ALIGN_CENTER);
    accessoryArea_.set_halign(Gtk::ALIGN_CENTER);
    accessoryArea_.signal_draw().connect(sigc::mem_fun(*this, &Row::drawAccessory));
    contentRow_.pack_start(accessoryArea_, Gtk::PACK_SHRINK);
}

bool ClipboardHistoryListView::Row::drawAccessory(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double size = accessorySize;
    const double x = std::max(0.0, (accessoryArea_.get_allocated_width() - size) / 2);
    const double y = std::max(0.0, (accessoryArea_.get_allocated_height() - size) / 2);
    if (accessory_ == Accessory::thumbnail && thumbnail_) {
        // Filling the square: the shorter side fits, the rest is cut off.
        const double width = thumbnail_->get_width();
        const double height = thumbnail_->get_height();
        const double scale = std::max(size / width, size / height);
        cr->save();
        Drawing::roundedRectangle(cr, x, y, size, size, thumbnailCornerRadius);
        cr->clip();
        cr->translate(x + (size - width * scale) / 2, y + (size - height * scale) / 2);
        cr->scale(scale, scale);
        Gdk::Cairo::set_source_pixbuf(cr, thumbnail_, 0, 0);
        cr->paint();
        cr->restore();
    } else if (accessory_ == Accessory::colorSwatch && swatchColor_) {
        const double centreX = x + size / 2;
        const double centreY = y + size / 2;
        cr->arc(centreX, centreY, size / 2, 0, 2 * std::numbers::pi);
        cr->set_source_rgb(swatchColor_->red, swatchColor_->green, swatchColor_->blue);
        cr->fill();
        cr->arc(centreX, centreY, size / 2 - 1, 0, 2 * std::numbers::pi);
        cr->set_source_rgba(1, 1, 1, 0.9);
        cr->set_line_width(2);
        cr->stroke();
        const Gdk::RGBA primary = get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
        cr->arc(centreX, centreY, size / 2 - 0.5, 0, 2 * std::numbers::pi);
        cr->set_source_rgba(primary.get_red(), primary.get_green(), primary.get_blue(), 0.16);
        cr->set_line_width(1);
        cr->stroke();
    }
    return true;
}

void ClipboardHistoryListView::Row::onPressBegin(double x, double y)
{
    pendingPress_ = std::make_pair(x, y);
}

void ClipboardHistoryListView::Row::onPressUpdate(double offsetX, double offsetY)
{
    if (!pendingPress_ || std::hypot(offsetX, offsetY) < dragStartDistance) {
        return;
    }
    const auto [pressX, pressY] = *pendingPress_;
    pendingPress_.reset();
    if (!actions_.dragWriter) {
        return;
    }
    const auto writer = actions_.dragWriter();
    if (!writer) {
        return;
    }
    Platform::DragContent content;
    if (const auto* file = std::get_if<ClipboardHistoryDragItemProviderFactory::FileDrag>(&*writer)) {
        content.file = file->location;
    } else if (const auto* text = std::get_if<ClipboardHistoryDragItemProviderFactory::TextDrag>(&*writer)) {
        content.text = text->text;
    }
    // The drag wins over any enclosing gesture from here on.
    pressGesture_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
    dragSource_.begin(pressGesture_, std::move(content), pressX, pressY, dragIcon(pressX, pressY));
}

void ClipboardHistoryListView::Row::onPressEnd(double, double)
{
    // Still pending: no drag began and nothing cancelled the press.
    const bool click = pendingPress_.has_value();
    pendingPress_.reset();
    if (click && actions_.restore) {
        actions_.restore();
    }
}

void ClipboardHistoryListView::Row::onPressCancelled(GdkEventSequence*)
{
    pendingPress_.reset();
}

Glib::RefPtr<Gdk::Pixbuf> ClipboardHistoryListView::Row::dragImageSource()
{
    if (auto preview = pixbufFromImageData(item_.previewImagePNGData)) {
        return preview;
    }
    const auto style = get_style_context();
    const std::string symbol = item_.previewText ? "text.alignleft" : "doc.on.clipboard";
    if (auto icon = themedIcon(Platform::SymbolIcon::iconName(symbol), int(dragImageContentSide), style)) {
        return icon;
    }
    return themedIcon("text-x-generic", int(dragImageContentSide), {});
}

Platform::DragIcon ClipboardHistoryListView::Row::dragIcon(double pressX, double pressY)
{
    // The image sits centred on the card when the drag starts, wherever the
    // press was.
    const double originX = std::max(0.0, content_.get_allocated_width() / 2.0 - dragImageSize / 2.0);
    const double originY = std::max(0.0, content_.get_allocated_height() / 2.0 - dragImageSize / 2.0);
    return {
        .image = renderDragImage(dragImageSource(), get_style_context()),
        .hotX = int(std::lround(pressX - originX)),
        .hotY = int(std::lround(pressY - originY)),
    };
}

// ---------------------------------------------------------------------------
// List

ClipboardHistoryListView::ClipboardHistoryListView(std::function<void()> onCopied)
    : ClipboardHistoryListView(std::move(onCopied), ClipboardHistoryListEnvironment::shared())
{
}

ClipboardHistoryListView::ClipboardHistoryListView(std::function<void()> onCopied,
                                                   ClipboardHistoryListEnvironment environment)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      onCopied_(std::move(onCopied)),
      environment_(std::move(environment)),
      visibleHistoryItems_(environment_.store.historyItems()),
      relativeTimeReferenceDate_(environment_.currentDate()),
      emptyState_(emptySymbol, emptyTitle, emptyMessage),
      listPage_(Gtk::ORIENTATION_VERTICAL, 8),
      rowsBox_(Gtk::ORIENTATION_VERTICAL, 6),
      footer_(Gtk::ORIENTATION_HORIZONTAL, 0),
      anchor_(scroller_, environment_.scrollResetCenter)
{
    get_style_context()->add_class("clipboard-history-list");

    rowsBox_.set_margin_top(2);
    rowsBox_.set_margin_bottom(2);
    rowsBox_.set_valign(Gtk::ALIGN_START);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_overlay_scrolling(false);
    scroller_.add(rowsBox_);
    scroller_.set_vexpand(true);

    clearAllButton_.set_label(clearAllTitle);
    clearAllButton_.set_image(*Platform::SymbolIcon::named("trash", 12));
    clearAllButton_.set_always_show_image(true);
    clearAllButton_.get_style_context()->add_class("clipboard-clear-all-button");
    clearAllButton_.signal_clicked().connect(sigc::mem_fun(*this, &ClipboardHistoryListView::clearAll));
    footer_.pack_end(clearAllButton_, Gtk::PACK_SHRINK);

    listPage_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
    listPage_.pack_start(footer_, Gtk::PACK_SHRINK);

    stack_.set_hhomogeneous(false);
    stack_.set_vhomogeneous(false);
    stack_.add(emptyState_, "empty");
    stack_.add(listPage_, "list");
    stack_.set_vexpand(true);
    pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);
    show_all_children();

    resetConnection_ = anchor_.signalReset().connect(sigc::mem_fun(*this, &ClipboardHistoryListView::onReset));
    applyVisibleItems();
}

ClipboardHistoryListView::~ClipboardHistoryListView()
{
    resetConnection_.disconnect();
    followUpTimer_.cancel();
}

bool ClipboardHistoryListView::showsEmptyState() const
{
    return stack_.get_visible_child_name() == "empty";
}

std::vector<ClipboardHistoryListView::Row*> ClipboardHistoryListView::rows() const
{
    std::vector<Row*> result;
    for (const auto& item : visibleHistoryItems_) {
        if (const auto found = rowsByID_.find(item.id); found != rowsByID_.end()) {
            result.push_back(found->second.get());
        }
    }
    return result;
}

void ClipboardHistoryListView::on_map()
{
    Gtk::Box::on_map();
    refreshVisibleHistoryItems();
}

void ClipboardHistoryListView::on_unmap()
{
    followUpTimer_.cancel();
    followUpPassesLeft_ = 0;
    Gtk::Box::on_unmap();
}

void ClipboardHistoryListView::refreshVisibleHistoryItems()
{
    visibleHistoryItems_ = environment_.store.historyItems();
    relativeTimeReferenceDate_ = environment_.currentDate();
    applyVisibleItems();
}

// Brings the rows in line with the snapshot: a row per item in list order,
// rows of items that stay are kept (a drag from one may be under way).
void ClipboardHistoryListView::applyVisibleItems()
{
    std::map<std::string, std::unique_ptr<Row>> kept;
    for (const auto& item : visibleHistoryItems_) {
        auto found = rowsByID_.find(item.id);
        if (found != rowsByID_.end()) {
            found->second->setRelativeTo(relativeTimeReferenceDate_);
            kept.insert(rowsByID_.extract(found));
            continue;
        }
        if (kept.contains(item.id)) {
            continue;
        }
        const std::string id = item.id;
        auto row = std::make_unique<Row>(
            item, relativeTimeReferenceDate_,
            Row::Actions{
                .restore = [this, item] { restore(item); },
                .remove = [this, id] { deleteItem(id); },
                .dragWriter =
                    [this, item] {
                        return ClipboardHistoryDragItemProviderFactory::pasteboardWriter(
                            item, environment_.store, environment_.cachesDirectory);
                    },
            });
        rowsBox_.pack_start(*row, Gtk::PACK_SHRINK);
        row->show();
        kept.emplace(id, std::move(row));
    }
    // Rows that go may be the one whose button is being handled right now:
    // they leave the list at once and are destroyed once that is over.
    auto retired = std::make_shared<std::vector<std::unique_ptr<Row>>>();
    for (auto& [id, row] : rowsByID_) {
        rowsBox_.remove(*row);
        retired->push_back(std::move(row));
    }
    rowsByID_ = std::move(kept);
    if (!retired->empty()) {
        Glib::signal_idle().connect_once([retired] { retired->clear(); });
    }
    int position = 0;
    for (const auto& item : visibleHistoryItems_) {
        if (const auto found = rowsByID_.find(item.id); found != rowsByID_.end()) {
            rowsBox_.reorder_child(*found->second, position++);
        }
    }
    stack_.set_visible_child(visibleHistoryItems_.empty() ? "empty" : "list");
}

void ClipboardHistoryListView::restore(const ClipboardHistoryItem& item)
{
    // Only a restore that put something on the clipboard is reported as a copy.
    if (environment_.store.restoreHistoryItemToPasteboard(item) && onCopied_) {
        onCopied_();
    }
}

void ClipboardHistoryListView::deleteItem(const std::string& id)
{
    environment_.store.deleteHistoryItem(id);
    std::erase_if(visibleHistoryItems_, [&](const auto& item) { return item.id == id; });
    applyVisibleItems();
}

void ClipboardHistoryListView::clearAll()
{
    environment_.store.clearHistory();
    visibleHistoryItems_.clear();
    applyVisibleItems();
}

void ClipboardHistoryListView::onReset()
{
    refreshVisibleHistoryItems();
    scheduleFollowUpRefresh();
}

void ClipboardHistoryListView::scheduleFollowUpRefresh()
{
    followUpPassesLeft_ = followUpRefreshPasses;
    followUpTimer_ = environment_.clock.schedule(followUpRefreshInterval, [this] { runFollowUpPass(); });
}

void ClipboardHistoryListView::runFollowUpPass()
{
    --followUpPassesLeft_;
    const auto firstID = [this]() -> std::optional<std::string> {
        return visibleHistoryItems_.empty() ? std::nullopt : std::optional(visibleHistoryItems_.front().id);
    };
    const auto before = firstID();
    refreshVisibleHistoryItems();
    if (firstID() != before) {
        anchor_.scheduleScrollToTop();
    }
    if (followUpPassesLeft_ > 0) {
        followUpTimer_ = environment_.clock.schedule(followUpRefreshInterval, [this] { runFollowUpPass(); });
    }
}
