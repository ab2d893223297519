/*
 * Maps each conversion target and compression strength to its raw id, display name and file
 * extension or compressor settings, through two lookup tables. It also derives an operation's
 * progress title and output extension from the variant alternative the operation holds.
 */
#include "Core/Transforms/ClipboardDropTransformOperation.h"

#include "Core/Support/EnumTable.h"
#include "Core/Support/Text.h"

namespace {

struct TargetRow {
    ClipboardDropConversionTarget value;
    std::string_view raw;
    std::string_view name;
    std::string_view fileExtension;
};

// The raw value is what fromRawValue matches and id returns. The extension can differ from it:
// jpeg writes "jpg", and webP writes "webp".
constexpr auto targets = enumTable<TargetRow>({
    {ClipboardDropConversionTarget::jpeg, "jpeg", "JPG", "jpg"},
    {ClipboardDropConversionTarget::png, "png", "PNG", "png"},
    {ClipboardDropConversionTarget::webP, "webP", "WebP", "webp"},
    {ClipboardDropConversionTarget::mp4, "mp4", "MP4", "mp4"},
    {ClipboardDropConversionTarget::gif, "gif", "GIF", "gif"},
    {ClipboardDropConversionTarget::m4a, "m4a", "m4a", "m4a"},
});
constexpr auto allTargets = targets.allCases();

struct StrengthRow {
    ClipboardDropCompressionStrength value;
    std::string_view raw;
    std::string_view name;
    ClipboardDropCompressionSettings settings;
};

// pngSpeed and gifColors are the same for light and standard; strong's PDF
// image quality is 0.38.
constexpr auto strengths = enumTable<StrengthRow>({
    {ClipboardDropCompressionStrength::light, "light", "弱", {90, 3, 1.0, 0.88, 0.75, 0.75, 200, 256, 0}},
    {ClipboardDropCompressionStrength::standard, "standard", "標準", {82, 3, 1.5, 0.82, 0.6, 0.6, 150, 256, 30}},
    {ClipboardDropCompressionStrength::strong, "strong", "強", {70, 1, 2.0, 0.75, 0.5, 0.38, 65, 128, 80}},
});
constexpr auto allStrengths = strengths.allCases();

}  // namespace

namespace ClipboardDropConversionTargets {

std::span<const ClipboardDropConversionTarget> allCases()
{
    return allTargets;
}
std::string_view id(ClipboardDropConversionTarget target)
{
    return targets.rawValue(target);
}
std::string_view displayName(ClipboardDropConversionTarget target)
{
    return targets.displayName(target);
}
std::string_view fileExtension(ClipboardDropConversionTarget target)
{
    return targets.row(target).fileExtension;
}

std::optional<ClipboardDropConversionTarget> fromRawValue(std::string_view rawValue)
{
    return targets.fromRawValue(rawValue);
}

}  // namespace ClipboardDropConversionTargets

namespace ClipboardDropCompressionStrengths {

std::span<const ClipboardDropCompressionStrength> allCases()
{
    return allStrengths;
}
std::string_view id(ClipboardDropCompressionStrength strength)
{
    return strengths.rawValue(strength);
}
std::string_view displayName(ClipboardDropCompressionStrength strength)
{
    return strengths.displayName(strength);
}
const ClipboardDropCompressionSettings& settings(ClipboardDropCompressionStrength strength)
{
    return strengths.row(strength).settings;
}

std::optional<ClipboardDropCompressionStrength> fromRawValue(std::string_view rawValue)
{
    return strengths.fromRawValue(rawValue);
}

}  // namespace ClipboardDropCompressionStrengths

std::string ClipboardDropTransformOperation::progressTitle() const
{
    // Only a conversion names its target in the title. For example, a PNG target gives "PNGへ変換中".
    if (const auto* conversion = std::get_if<Convert>(&value)) {
        return std::string(ClipboardDropConversionTargets::displayName(conversion->target)) + "へ変換中";
    }
    if (std::holds_alternative<Compress>(value)) {
        return "圧縮中";
    }
    // Neither Convert nor Compress leaves Resize, the variant's only other alternative.
    return "リサイズ中";
}

std::string ClipboardDropTransformOperation::outputFileExtension(std::string_view sourceExtension) const
{
    if (const auto* conversion = std::get_if<Convert>(&value)) {
        // A conversion ignores the source's extension: a jpeg target yields "jpg" whatever the
        // source was.
        return std::string(ClipboardDropConversionTargets::fileExtension(conversion->target));
    }
    // Compressing and resizing keep the source's format, so its extension stays, lower-cased:
    // "JPG" becomes "jpg".
    return Text::lowercased(sourceExtension);
}
