#include "Core/Transforms/ClipboardDropTransformOperation.h"

#include <algorithm>
#include <array>

#include "Core/Support/Text.h"

namespace {

struct TargetRow {
    ClipboardDropConversionTarget target;
    std::string_view id;
    std::string_view displayName;
    std::string_view fileExtension;
};

constexpr std::array<TargetRow, 6> targetRows = {{
    {ClipboardDropConversionTarget::jpeg, "jpeg", "JPG", "jpg"},
    {ClipboardDropConversionTarget::png, "png", "PNG", "png"},
    {ClipboardDropConversionTarget::webP, "webP", "WebP", "webp"},
    {ClipboardDropConversionTarget::mp4, "mp4", "MP4", "mp4"},
    {ClipboardDropConversionTarget::gif, "gif", "GIF", "gif"},
    {ClipboardDropConversionTarget::m4a, "m4a", "m4a", "m4a"},
}};

constexpr std::array<ClipboardDropConversionTarget, 6> allTargets = {
    ClipboardDropConversionTarget::jpeg, ClipboardDropConversionTarget::png, ClipboardDropConversionTarget::webP,
    ClipboardDropConversionTarget::mp4,  ClipboardDropConversionTarget::gif, ClipboardDropConversionTarget::m4a,
};

const TargetRow& rowOf(ClipboardDropConversionTarget target)
{
    return *std::ranges::find(targetRows, target, &TargetRow::target);
}

struct StrengthRow {
    ClipboardDropCompressionStrength strength;
    std::string_view id;
    std::string_view displayName;
    ClipboardDropCompressionSettings settings;
};

// pngSpeed and gifColors are the same for light and standard; strong's PDF
// image quality is 0.38.
const std::array<StrengthRow, 3> strengthRows = {{
    {ClipboardDropCompressionStrength::light, "light", "弱", {90, 3, 1.0, 0.88, 0.75, 0.75, 200, 256, 0}},
    {ClipboardDropCompressionStrength::standard, "standard", "標準", {82, 3, 1.5, 0.82, 0.6, 0.6, 150, 256, 30}},
    {ClipboardDropCompressionStrength::strong, "strong", "強", {70, 1, 2.0, 0.75, 0.5, 0.38, 65, 128, 80}},
}};

constexpr std::array<ClipboardDropCompressionStrength, 3> allStrengths = {
    ClipboardDropCompressionStrength::light,
    ClipboardDropCompressionStrength::standard,
    ClipboardDropCompressionStrength::strong,
};

const StrengthRow& rowOf(ClipboardDropCompressionStrength strength)
{
    return *std::ranges::find(strengthRows, strength, &StrengthRow::strength);
}

}  // namespace

namespace ClipboardDropConversionTargets {

std::span<const ClipboardDropConversionTarget> allCases() { return allTargets; }
std::string_view id(ClipboardDropConversionTarget target) { return rowOf(target).id; }
std::string_view displayName(ClipboardDropConversionTarget target) { return rowOf(target).displayName; }
std::string_view fileExtension(ClipboardDropConversionTarget target) { return rowOf(target).fileExtension; }

std::optional<ClipboardDropConversionTarget> fromRawValue(std::string_view rawValue)
{
    const auto row = std::ranges::find(targetRows, rawValue, &TargetRow::id);
    return row == targetRows.end() ? std::nullopt : std::optional(row->target);
}

}  // namespace ClipboardDropConversionTargets

namespace ClipboardDropCompressionStrengths {

std::span<const ClipboardDropCompressionStrength> allCases() { return allStrengths; }
std::string_view id(ClipboardDropCompressionStrength strength) { return rowOf(strength).id; }
std::string_view displayName(ClipboardDropCompressionStrength strength) { return rowOf(strength).displayName; }
const ClipboardDropCompressionSettings& settings(ClipboardDropCompressionStrength strength)
{
    return rowOf(strength).settings;
}

std::optional<ClipboardDropCompressionStrength> fromRawValue(std::string_view rawValue)
{
    const auto row = std::ranges::find(strengthRows, rawValue, &StrengthRow::id);
    return row == strengthRows.end() ? std::nullopt : std::optional(row->strength);
}

}  // namespace ClipboardDropCompressionStrengths

std::string ClipboardDropTransformOperation::progressTitle() const
{
    if (const auto* conversion = std::get_if<Convert>(&value)) {
        return std::string(ClipboardDropConversionTargets::displayName(conversion->target)) + "へ変換中";
    }
    if (std::holds_alternative<Compress>(value)) {
        return "圧縮中";
    }
    return "リサイズ中";
}

std::string ClipboardDropTransformOperation::outputFileExtension(std::string_view sourceExtension) const
{
    if (const auto* conversion = std::get_if<Convert>(&value)) {
        return std::string(ClipboardDropConversionTargets::fileExtension(conversion->target));
    }
    return Text::lowercased(sourceExtension);
}
