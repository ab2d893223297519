#include "Core/DropShelf/ClipboardDropItem.h"

#include <memory>

#include <glib.h>

namespace {

// Mixes one more value into a running hash.
class HashFeed {
public:
    template <typename T>
    HashFeed& operator<<(const T& value)
    {
        seed_ ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed_ << 6) + (seed_ >> 2);
        return *this;
    }
    // A size feeds its width, then its height.
    HashFeed& operator<<(const Platform::PixelSize& size) { return *this << size.width << size.height; }
    // An absent value feeds a marker that no present one does.
    template <typename T>
    HashFeed& operator<<(const std::optional<T>& value)
    {
        *this << value.has_value();
        return value ? *this << *value : *this;
    }
    // A list feeds its count, then its elements.
    template <typename T>
    HashFeed& operator<<(const std::vector<T>& values)
    {
        *this << values.size();
        for (const auto& value : values) {
            *this << value;
        }
        return *this;
    }
    std::size_t value() const { return seed_; }

private:
    std::size_t seed_ = 0;
};

}  // namespace

std::size_t std::hash<ClipboardDropFile>::operator()(const ClipboardDropFile& file) const noexcept
{
    return (HashFeed() << file.id << file.originalName << file.cachedURL << file.byteCount << file.pixelSize).value();
}

std::size_t std::hash<ClipboardDropItemProcessingState>::operator()(
    const ClipboardDropItemProcessingState& state) const noexcept
{
    return (HashFeed() << state.title()).value();
}

std::size_t std::hash<ClipboardDropItem>::operator()(const ClipboardDropItem& item) const noexcept
{
    return (HashFeed() << item.id << item.files << item.cacheDirectoryURL << item.isConverted << item.processingState)
        .value();
}

std::string formattedPixelSize(Platform::PixelSize size)
{
    return std::to_string(size.width) + "\u00D7" + std::to_string(size.height);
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
