#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// The formats a shelf file can be converted to. Which of them a given file
// offers is the transform service's answer.
enum class ClipboardDropConversionTarget { jpeg, png, webP, mp4, gif, m4a };

namespace ClipboardDropConversionTargets {

// Every target, in the order the popup lists them.
std::span<const ClipboardDropConversionTarget> allCases();
// The raw value, also the target's id: "jpeg", "png", "webP", "mp4", "gif", "m4a".
std::string_view id(ClipboardDropConversionTarget target);
// "JPG", "PNG", "WebP", "MP4", "GIF", "m4a".
std::string_view displayName(ClipboardDropConversionTarget target);
// The result's extension: "jpg", "png", "webp", "mp4", "gif", "m4a".
std::string_view fileExtension(ClipboardDropConversionTarget target);
// The target whose raw value is exactly `rawValue` (case-sensitive).
std::optional<ClipboardDropConversionTarget> fromRawValue(std::string_view rawValue);

}  // namespace ClipboardDropConversionTargets

// What a movie export writes: the movie as MP4, or only its audio as m4a.
enum class ClipboardDropVideoExportType { mpeg4, appleM4A };

enum class ClipboardDropCompressionStrength { light, standard, strong };

// What a compression strength means to each compressor; the only place these
// numbers are defined.
struct ClipboardDropCompressionSettings {
    int pngQualityMax;       // upper bound of pngquant's quality range
    int pngSpeed;            // pngquant's speed
    double jpegDistance;     // cjpegli's distance
    double webPQuality;      // WebP quality, 0 to 1
    double heicQuality;      // lossy HEIC quality
    double pdfImageQuality;  // JPEG quality of the images inside a PDF
    int pdfImageMaxDPI;      // image resolution inside a PDF
    int gifColors;           // gifsicle's palette size
    int gifLossy;            // gifsicle's lossy level; 0 passes no lossy option
};

namespace ClipboardDropCompressionStrengths {

// light, standard, strong.
std::span<const ClipboardDropCompressionStrength> allCases();
// "light", "standard", "strong".
std::string_view id(ClipboardDropCompressionStrength strength);
// "弱", "標準", "強".
std::string_view displayName(ClipboardDropCompressionStrength strength);
const ClipboardDropCompressionSettings& settings(ClipboardDropCompressionStrength strength);
std::optional<ClipboardDropCompressionStrength> fromRawValue(std::string_view rawValue);

}  // namespace ClipboardDropCompressionStrengths

// What the user asked a shelf file to become.
struct ClipboardDropTransformOperation {
    struct Convert {
        ClipboardDropConversionTarget target;
    };
    struct Compress {
        ClipboardDropCompressionStrength strength;
    };
    // The wanted size as a fraction of the current one.
    struct Resize {
        double scale;
    };

    std::variant<Convert, Compress, Resize> value;

    static ClipboardDropTransformOperation convert(ClipboardDropConversionTarget target) { return {Convert{target}}; }
    static ClipboardDropTransformOperation compress(ClipboardDropCompressionStrength strength)
    {
        return {Compress{strength}};
    }
    static ClipboardDropTransformOperation resize(double scale) { return {Resize{scale}}; }

    // The title a shelf entry shows while the transform runs: "PNGへ変換中",
    // "圧縮中", "リサイズ中".
    std::string progressTitle() const;
    // The result's extension: the target's for a conversion, the source's
    // lower-cased for compressing and resizing.
    std::string outputFileExtension(std::string_view sourceExtension) const;
};
