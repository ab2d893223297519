/*
 * Builds the clipboard history page: a list of rows, one per recorded copy, kept in step with a
 * snapshot of the store. Each Row lays out an icon, the item's text and metadata, and an optional
 * accessory. The accessory is either a preview thumbnail decoded on a background worker or a
 * colour swatch found in the text. A press on a row's card becomes either a restore to the
 * clipboard or a drag carrying text or a file. The list re-reads the store when it is mapped and
 * when the scroll anchor signals a reset, then runs timed follow-up passes. Deleting and clearing
 * change the store first and then trim the local snapshot, so the rows follow without another
 * read.
 */
#include "Features/ClipboardPanel/ClipboardHistoryListView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include <gdkmm/general.h>
#include <gtkmm/icontheme.h>

#include "Core/Support/LocalizedFormat.h"
#include "Platform/ImageCodec.h"
#include "Platform/MainLoop.h"
#include "Platform/SymbolIcon.h"
#include "Shared/Views/ClipboardRowText.h"
#include "Shared/Views/Drawing.h"

namespace {

using Clock = std::chrono::system_clock;

// The leading icon's square in pixels; a source icon is scaled to fit inside it while keeping its
// aspect ratio.
constexpr int leadingIconSize = 24;
constexpr int accessorySize = 34;
constexpr double thumbnailCornerRadius = 6;
constexpr int dragImageSize = 42;
constexpr double dragImageCornerRadius = 6;
// The dragged picture's longer side: 72 % of the drag image.
constexpr double dragImageContentSide = dragImageSize * 0.72;
// Icons are small; anything larger than this is not shown.
constexpr std::int64_t imagePixelBudget = 4096 * 4096;
// The thumbnail is decoded no larger than the preview the store writes.
constexpr int thumbnailSide = ClipboardHistoryStore::previewImageSize;

// Returns a null pixbuf for an empty optional or a non-positive size, which callers treat as
// having no image.
Glib::RefPtr<Gdk::Pixbuf> pixbufFromImage(const std::optional<Platform::ImageCodec::Image>& image)
{
    if (!image || image->width <= 0 || image->height <= 0) {
        return {};
    }
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, image->width, image->height);
    // Source rows are tightly packed, so a 10-pixel-wide image has 40 bytes per row; the copy goes
    // row by row because the pixbuf's rowstride can be wider than that.
    const auto rowBytes = static_cast<std::size_t>(image->width) * 4;
    for (int y = 0; y < image->height; ++y) {
        std::memcpy(pixbuf->get_pixels() + static_cast<std::size_t>(y) * pixbuf->get_rowstride(),
                    image->rgba.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
    }
    return pixbuf;
}

// An image from stored PNG (or other image) bytes; nothing when they are
// missing or not an image.
Glib::RefPtr<Gdk::Pixbuf> pixbufFromImageData(const std::optional<std::string>& data)
{
    // Missing or empty bytes never reach the decoder.
    if (!data || data->empty()) {
        return {};
    }
    // The budget, 4096 × 4096 = 16,777,216 pixels, is passed to the decoder along with the bytes.
    return pixbufFromImage(Platform::ImageCodec::decode(*data, imagePixelBudget));
}

// The 42 × 42 picture under the pointer while a history item is dragged: the
// source scaled so its longer side is 72 % of the square, on a rounded card.
Cairo::RefPtr<Cairo::ImageSurface> renderDragImage(const Glib::RefPtr<Gdk::Pixbuf>& source,
                                                   const Glib::RefPtr<Gtk::StyleContext>& style)
{
    // The card is filled with the theme background at 94 % opacity, so the drag image stays nearly
    // opaque over whatever lies beneath it; white is used when the theme has no such colour.
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, dragImageSize, dragImageSize);
    auto cr = Cairo::Context::create(surface);
    const Gdk::RGBA background = Drawing::themeColor(style, "theme_bg_color", Gdk::RGBA("#ffffff"));
    Drawing::roundedRectangle(cr, 0, 0, dragImageSize, dragImageSize, dragImageCornerRadius);
    cr->set_source_rgba(background.get_red(), background.get_green(), background.get_blue(), 0.94);
    cr->fill();
    if (source) {
        const double width = source->get_width();
        const double height = source->get_height();
        // Example: a 200 × 100 source gets scale min(30.24/200, 30.24/100) = 0.1512 and is drawn
        // 30.24 × 15.12, offset by (5.88, 13.44) to centre it in the 42 px square. The max with 1
        // keeps a zero-sized source from dividing by zero.
        const double scale =
            std::min(dragImageContentSide / std::max(width, 1.0), dragImageContentSide / std::max(height, 1.0));
        // save and restore keep the translate and scale from affecting the border stroked
        // afterwards.
        cr->save();
        cr->translate((dragImageSize - width * scale) / 2, (dragImageSize - height * scale) / 2);
        cr->scale(scale, scale);
        Gdk::Cairo::set_source_pixbuf(cr, source, 0, 0);
        // The pixbuf source is a surface pattern, and the best filter smooths the downscale; if
        // the cast fails, the default filter stays.
        auto pattern = Cairo::RefPtr<Cairo::SurfacePattern>::cast_dynamic(cr->get_source());
        if (pattern) {
            pattern->set_filter(Cairo::FILTER_BEST);
        }
        cr->paint();
        cr->restore();
    }
    const Gdk::RGBA separator = Drawing::themeColor(style, "borders", Gdk::RGBA("#c0bfbc"));
    // Inset by half a pixel and shrunk by one, so the 1 px border lands on whole pixels inside the
    // surface instead of being split across two.
    Drawing::roundedRectangle(cr, 0.5, 0.5, dragImageSize - 1, dragImageSize - 1, dragImageCornerRadius);
    cr->set_source_rgba(separator.get_red(), separator.get_green(), separator.get_blue(), 0.4);
    cr->set_line_width(1);
    cr->stroke();
    return surface;
}

// Looks the icon up at exactly `size` pixels. With a style it loads the symbolic variant coloured
// for that style; without one it loads the plain icon. A missing icon or a GLib error gives a null
// pixbuf instead of throwing.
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
      deleteButton_(deleteHelp, 12, 24, actions_.remove),
      press_(content_, dragStartDistance,
             {
                 .click = actions_.restore,
                 .dragOut = [this](double pressX, double pressY) { return dragOut(pressX, pressY); },
                 .dragStarted = {},
                 .dragEnded = {},
             })
{
    get_style_context()->add_class("clipboard-history-row");

    buildLeadingIcon();

    primary_.get_style_context()->add_class("primary");
    ClipboardRowText::show(primary_, primaryText(item_), 2);
    primary_.set_xalign(0);
    // A width of one character keeps the label's natural width tiny, so long text is held within
    // the row instead of widening the panel.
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
    // The expanding spacer pushes the character count to the trailing edge and keeps at least 6 px
    // between it and the time.
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_size_request(6, -1);
    metaRow_.pack_start(*spacer, Gtk::PACK_EXPAND_WIDGET);
    // The count label is packed only when the formatter returns text for the preview; otherwise it
    // never becomes part of the row.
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
    // Runs after the icon and text column are packed, so the accessory, when there is one, sits at
    // the trailing end of the row.
    buildAccessory();
    contentRow_.set_margin_start(8);
    contentRow_.set_margin_end(8);
    contentRow_.set_margin_top(7);
    contentRow_.set_margin_bottom(7);

    content_.get_style_context()->add_class("clipboard-history-row-content");
    content_.add(contentRow_);
    // The card is at least 54 px tall, whatever its text.
    content_.set_size_request(-1, 54);
    content_.set_hexpand(true);

    pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(deleteButton_, Gtk::PACK_SHRINK);
    show_all_children();
}

ClipboardHistoryListView::Row::~Row()
{
    // Asks the background decode to stop. The worker checks the token only before it starts
    // decoding, so a decode already under way still runs to its end.
    thumbnailStop_.request_stop();
}

std::string ClipboardHistoryListView::Row::primaryText(const ClipboardHistoryItem& item)
{
    // Tries the preview text, then the URL title, then the source URL; an empty optional or an
    // empty string is skipped. For example, an item with no preview text but with a title shows
    // the title. When none of them has text, the mere presence of preview image bytes chooses the
    // image label.
    for (const auto* candidate : {&item.previewText, &item.urlTitle, &item.sourceURL}) {
        if (*candidate && !(*candidate)->empty()) {
            return **candidate;
        }
    }
    return item.previewImagePNGData ? imageFallbackText : noPreviewText;
}

void ClipboardHistoryListView::Row::setRelativeTo(Clock::time_point relativeTo)
{
    // The list passes the same reference date to every row, so all the relative times agree with
    // one another.
    relativeTime_.set_text(LocalizedFormat::relativeTimeText(item_.createdAt, relativeTo));
}

void ClipboardHistoryListView::Row::buildLeadingIcon()
{
    leadingIcon_.set_size_request(leadingIconSize, leadingIconSize);
    leadingIcon_.set_valign(Gtk::ALIGN_CENTER);
    // hasSourceIcon_ records whether the item's own icon decoded, separately from which picture
    // ends up shown.
    sourceIcon_ = pixbufFromImageData(item_.sourceIconPNGData);
    hasSourceIcon_ = static_cast<bool>(sourceIcon_);
    if (sourceIcon_) {
        // Example: a 64 × 32 icon gets scale min(24/64, 24/32) = 0.375 and is shown at 24 × 12;
        // the max with 1 keeps a very thin icon from rounding to zero pixels.
        const double scale = std::min(double(leadingIconSize) / sourceIcon_->get_width(),
                                      double(leadingIconSize) / sourceIcon_->get_height());
        const int width = std::max(1, int(std::lround(sourceIcon_->get_width() * scale)));
        const int height = std::max(1, int(std::lround(sourceIcon_->get_height() * scale)));
        leadingIcon_.set(sourceIcon_->scale_simple(width, height, Gdk::INTERP_BILINEAR));
    } else {
        // Without a decodable source icon, a clipboard symbol is shown at 17 px with the "symbol"
        // style class.
        leadingIcon_.set_from_icon_name(Platform::SymbolIcon::iconName("doc.on.clipboard"), Gtk::ICON_SIZE_BUTTON);
        leadingIcon_.set_pixel_size(17);
        leadingIcon_.get_style_context()->add_class("symbol");
    }
}

// A preview image is decoded on a worker; until it arrives the thumbnail's
// square shows a placeholder. Without one, or when it turns out unreadable,
// a colour code in the text shows its swatch.
void ClipboardHistoryListView::Row::buildAccessory()
{
    // The thumbnail is chosen whenever bytes are present, before it is known whether they decode;
    // showThumbnail falls back later if they do not.
    if (item_.previewImagePNGData && !item_.previewImagePNGData->empty()) {
        accessory_ = Accessory::thumbnail;
        loadThumbnail();
    } else if ((swatchColor_ = ClipboardColorCode::fromText(item_.previewText))) {
        accessory_ = Accessory::colorSwatch;
    } else {
        // With no accessory, the drawing area is never sized, connected or packed.
        return;
    }
    accessoryArea_.set_size_request(accessorySize, accessorySize);
    accessoryArea_.set_valign(Gtk::ALIGN_CENTER);
    accessoryArea_.set_halign(Gtk::ALIGN_CENTER);
    accessoryArea_.signal_draw().connect(sigc::mem_fun(*this, &Row::drawAccessory));
    contentRow_.pack_start(accessoryArea_, Gtk::PACK_SHRINK);
}

// Shrunk while it decodes, so even a huge image costs the worker a preview's
// memory; a row gone meanwhile never hears of the result.
void ClipboardHistoryListView::Row::loadThumbnail()
{
    // The flag stays true until showThumbnail runs.
    thumbnailLoading_ = true;
    Platform::runInBackground<std::optional<Platform::ImageCodec::Image>>(
        [data = *item_.previewImagePNGData](std::stop_token stop) -> std::optional<Platform::ImageCodec::Image> {
            if (stop.stop_requested()) {
                return std::nullopt;
            }
            return Platform::ImageCodec::decodePreview(data, thumbnailSide);
        },
        thumbnailStop_.get_token(), sigc::mem_fun(*this, &Row::showThumbnail));
}

void ClipboardHistoryListView::Row::showThumbnail(std::optional<Platform::ImageCodec::Image> image)
{
    // A failed decode falls back in the same order as buildAccessory: a swatch if the text holds a
    // colour code, otherwise the drawing area is taken out of the row and accessoryWidget returns
    // null.
    thumbnailLoading_ = false;
    thumbnail_ = pixbufFromImage(image);
    if (!thumbnail_) {
        if ((swatchColor_ = ClipboardColorCode::fromText(item_.previewText))) {
            accessory_ = Accessory::colorSwatch;
        } else {
            accessory_ = Accessory::none;
            contentRow_.remove(accessoryArea_);
        }
    }
    // Redraws so the placeholder is replaced by the thumbnail or the swatch.
    accessoryArea_.queue_draw();
}

bool ClipboardHistoryListView::Row::drawAccessory(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double size = accessorySize;
    // Centres the 34 px square in the allocation; the max with 0 draws from the corner instead of
    // at a negative offset when the area is smaller.
    const double x = std::max(0.0, (accessoryArea_.get_allocated_width() - size) / 2);
    const double y = std::max(0.0, (accessoryArea_.get_allocated_height() - size) / 2);
    if (accessory_ == Accessory::thumbnail && !thumbnail_) {
        // The placeholder while the preview decodes.
        const Gdk::RGBA primary = get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
        Drawing::roundedRectangle(cr, x, y, size, size, thumbnailCornerRadius);
        // The placeholder is the text colour at 8 % opacity.
        cr->set_source_rgba(primary.get_red(), primary.get_green(), primary.get_blue(), 0.08);
        cr->fill();
    } else if (accessory_ == Accessory::thumbnail) {
        // Filling the square: the shorter side fits, the rest is cut off.
        const double width = thumbnail_->get_width();
        const double height = thumbnail_->get_height();
        // Example: a 68 × 34 thumbnail gets scale max(34/68, 34/34) = 1. It is drawn at 68 × 34,
        // shifted left by 17 so its middle shows, and the rounded clip cuts off the sides.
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
        // The swatch is a filled circle, then a white 2 px ring inset by 1 so it stays inside the
        // circle, then a faint 1 px outline in the text colour so light colours still show an
        // edge.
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
    // Returning true tells GTK the drawing was handled.
    return true;
}

// A text drags as text, an image as its PNG file in the caches folder.
std::optional<ClickOrDragGesture::DragOut> ClipboardHistoryListView::Row::dragOut(double pressX, double pressY)
{
    // Nothing is dragged when there is no writer function or the writer gives nothing.
    if (!actions_.dragWriter) {
        return std::nullopt;
    }
    const auto writer = actions_.dragWriter();
    if (!writer) {
        return std::nullopt;
    }
    Platform::DragContent content;
    // A file drag carries its single location, and a text drag carries its text; a writer holding
    // neither leaves the content empty.
    if (const auto* file = std::get_if<ClipboardHistoryDragItemProviderFactory::FileDrag>(&*writer)) {
        content.files = {file->location};
    } else if (const auto* text = std::get_if<ClipboardHistoryDragItemProviderFactory::TextDrag>(&*writer)) {
        content.text = text->text;
    }
    return ClickOrDragGesture::DragOut{.content = std::move(content), .icon = dragIcon(pressX, pressY)};
}

Glib::RefPtr<Gdk::Pixbuf> ClipboardHistoryListView::Row::dragImageSource()
{
    // The thumbnail is preferred. Otherwise a themed symbol is chosen by whether the item has a
    // preview text, even an empty one. The last fallback is a generic icon with no style, which
    // may be null, in which case renderDragImage draws only the card.
    if (thumbnail_) {
        return thumbnail_;
    }
    const auto style = get_style_context();
    const std::string symbol = item_.previewText ? "text.alignleft" : "doc.on.clipboard";
    // int(30.24) asks for a 30 px icon.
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
    // Example: on a 300 × 54 card the origin is (129, 6), so a press at (20, 30) gives a hot spot
    // of (-109, 24), which puts the image's corner at (129, 6) under the card's centre.
    const double originY = std::max(0.0, content_.get_allocated_height() / 2.0 - dragImageSize / 2.0);
    return {
        .image = renderDragImage(dragImageSource(), get_style_context()),
        .hotX = int(std::lround(pressX - originX)),
        .hotY = int(std::lround(pressY - originY)),
    };
}

// ---------------------------------------------------------------------------
// List

ClipboardHistoryListView::ClipboardHistoryListView(std::function<void()> onCopied,
                                                   ClipboardHistoryListEnvironment environment)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      onCopied_(std::move(onCopied)),
      environment_(std::move(environment)),
      visibleHistoryItems_(environment_.store.historyItems()),
      relativeTimeReferenceDate_(environment_.currentDate()),
      emptyState_(emptySymbol, emptyTitle, emptyMessage),
      footer_(Gtk::ORIENTATION_HORIZONTAL, 0),
      list_(emptyState_, &footer_),
      anchor_(list_.scroller(), environment_.scrollResetCenter),
      rows_(list_.rowsBox())
{
    // The snapshot and reference date are already taken in the initializer list; applyVisibleItems
    // at the end of the constructor builds the first rows from them.
    get_style_context()->add_class("clipboard-history-list");

    list_.rowsBox().set_margin_top(2);
    list_.rowsBox().set_margin_bottom(2);
    list_.scroller().set_vexpand(true);
    // The panel's lists take GTK's thin overlay scrollbars, shown while scrolling.
    list_.scroller().set_overlay_scrolling(true);

    clearAllButton_.set_label(clearAllTitle);
    clearAllButton_.set_image(*Platform::SymbolIcon::named("trash", 12));
    clearAllButton_.set_always_show_image(true);
    clearAllButton_.get_style_context()->add_class("clipboard-clear-all-button");
    clearAllButton_.signal_clicked().connect(sigc::mem_fun(*this, &ClipboardHistoryListView::clearAll));
    footer_.pack_end(clearAllButton_, Gtk::PACK_SHRINK);

    list_.set_vexpand(true);
    pack_start(list_, Gtk::PACK_EXPAND_WIDGET);
    show_all_children();

    // The connection is kept so the destructor can cut it before the view's members are torn down.
    resetConnection_ = anchor_.signalReset().connect(sigc::mem_fun(*this, &ClipboardHistoryListView::onReset));
    applyVisibleItems();
}

ClipboardHistoryListView::~ClipboardHistoryListView()
{
    // Cutting the reset signal and cancelling the timer stops either from calling back into a view
    // being destroyed.
    resetConnection_.disconnect();
    followUpTimer_.cancel();
}

bool ClipboardHistoryListView::showsEmptyState() const
{
    return list_.showsEmpty();
}

void ClipboardHistoryListView::on_map()
{
    Gtk::Box::on_map();
    // Each time the page comes on screen, it takes a fresh snapshot and reference date.
    refreshVisibleHistoryItems();
}

void ClipboardHistoryListView::on_unmap()
{
    // Hiding the page stops the follow-up passes, and a later reset restarts the count from
    // scratch.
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

// Brings the rows in line with the snapshot: a row per item in list order.
void ClipboardHistoryListView::applyVisibleItems()
{
    // The first callback gets a row already shown, together with its item, and only rewrites its
    // time text; the second builds a new Row.
    const auto keep = [this](Row& row, const ClipboardHistoryItem&) { row.setRelativeTo(relativeTimeReferenceDate_); };
    rows_.reload(visibleHistoryItems_, keep, [this](const ClipboardHistoryItem& item) {
        // Only the id is captured for remove, while restore and dragWriter capture the whole item
        // by value.
        const std::string id = item.id;
        return std::make_unique<Row>(item, relativeTimeReferenceDate_,
                                     Row::Actions{
                                         .restore = [this, item] { restore(item); },
                                         .remove = [this, id] { deleteItem(id); },
                                         .dragWriter =
                                             [this, item] {
                                                 // The writer is built when the drag starts, against
                                                 // the store and the caches directory.
                                                 return ClipboardHistoryDragItemProviderFactory::pasteboardWriter(
                                                     item, environment_.store, environment_.cachesDirectory);
                                             },
                                     });
    });
    // The empty state follows the snapshot, not the store.
    list_.showEmpty(visibleHistoryItems_.empty());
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
    // The store is changed first, then every snapshot item with that id is dropped locally instead
    // of re-reading the store.
    environment_.store.deleteHistoryItem(id);
    std::erase_if(visibleHistoryItems_, [&](const auto& item) { return item.id == id; });
    applyVisibleItems();
}

void ClipboardHistoryListView::clearAll()
{
    // Clears the store and the snapshot together, so the empty state shows at once.
    environment_.store.clearHistory();
    visibleHistoryItems_.clear();
    applyVisibleItems();
}

void ClipboardHistoryListView::onReset()
{
    refreshVisibleHistoryItems();
    // One refresh now, then the timed follow-ups to catch copies that are recorded late.
    scheduleFollowUpRefresh();
}

void ClipboardHistoryListView::scheduleFollowUpRefresh()
{
    // A reset during running passes restarts the count at 3 and replaces the pending timer.
    followUpPassesLeft_ = followUpRefreshPasses;
    followUpTimer_ = environment_.clock.schedule(followUpRefreshInterval, [this] { runFollowUpPass(); });
}

void ClipboardHistoryListView::runFollowUpPass()
{
    // The count drops before the check, so with 3 passes they run at 1, 2 and 3 seconds and then
    // stop at 0.
    --followUpPassesLeft_;
    const auto firstID = [this]() -> std::optional<std::string> {
        return visibleHistoryItems_.empty() ? std::nullopt : std::optional(visibleHistoryItems_.front().id);
    };
    // Compares the newest id before and after the refresh; any change, including going from empty
    // to not empty, asks the anchor to scroll to the top so the new copy is visible.
    const auto before = firstID();
    refreshVisibleHistoryItems();
    if (firstID() != before) {
        anchor_.scheduleScrollToTop();
    }
    if (followUpPassesLeft_ > 0) {
        followUpTimer_ = environment_.clock.schedule(followUpRefreshInterval, [this] { runFollowUpPass(); });
    }
}
