#include "Core/Models/ClipboardDropItem.h"

#include <memory>

#include <glib.h>

std::string ClipboardDropPixelSize::formattedText() const
{
    return std::to_string(width) + "\u00D7" + std::to_string(height);
}

std::optional<std::string> ClipboardDropFile::formattedByteCount() const
{
    if (!byteCount) {
        return std::nullopt;
    }
    // The desktop's own wording for file sizes (decimal units, the user's
    // language). A size is never negative when it was measured; should one
    // be, it keeps its sign instead of turning into a huge unsigned figure.
    const std::int64_t count = *byteCount;
    const guint64 magnitude = count < 0 ? guint64(0) - guint64(count) : guint64(count);
    const std::unique_ptr<gchar, decltype(&g_free)> text(g_format_size(magnitude), g_free);
    return (count < 0 ? "-" : "") + std::string(text.get());
}
