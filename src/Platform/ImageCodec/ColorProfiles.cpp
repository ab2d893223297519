#include <memory>
#include <string>

#include <lcms2.h>

#include "Platform/ImageCodec/FormatCodec.h"

// Carrying decoded pixels from the profile the file embeds into sRGB with
// lcms2, for re-encoders that write no profile of their own.

namespace Platform::ImageCodec {

namespace {

std::optional<std::string> embeddedColorProfile(Format format, std::string_view bytes)
{
    switch (format) {
    case Format::png: return pngColorProfile(bytes);
    case Format::jpeg: return jpegColorProfile(bytes);
    case Format::webp: return webpColorProfile(bytes);
    case Format::heif:
    case Format::avif: return heifColorProfile(bytes);
    default: return std::nullopt;
    }
}

struct ProfileClose {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

struct TransformDelete {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};

// Whether the profile describes itself as sRGB (the IEC 61966-2.1 profile
// and its many copies): converting would only add rounding.
bool describesSRGB(cmsHPROFILE profile)
{
    char description[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof description);
    return std::string_view(description).find("sRGB") != std::string_view::npos;
}

void convertToSRGB(Image& image, const std::optional<std::string>& iccProfile)
{
    const SRGBConversion conversion(iccProfile);
    if (!conversion) {
        return;
    }
    const std::size_t rowBytes = std::size_t(image.width) * 4;
    for (int y = 0; y < image.height; ++y) {
        conversion.convertRow(image.rgba.data() + std::size_t(y) * rowBytes, image.width);
    }
}

}  // namespace

namespace {

// The format of bytes whose header is within the budget.
std::optional<Format> formatWithinBudget(std::string_view bytes, std::int64_t pixelBudget)
{
    const auto header = inspect(bytes);
    if (!header || !fitsBudget(header->width, header->height, pixelBudget)) {
        return std::nullopt;
    }
    return header->format;
}

void carryIntoSRGB(Image& image, Format format, std::string_view bytes)
{
    if (const auto profile = embeddedColorProfile(format, bytes)) {
        convertToSRGB(image, profile);
    }
}

}  // namespace

SRGBConversion::SRGBConversion(const std::optional<std::string>& iccProfile)
{
    if (!iccProfile) {
        return;
    }
    const Profile source(cmsOpenProfileFromMem(iccProfile->data(), cmsUInt32Number(iccProfile->size())));
    if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData || describesSRGB(source.get())) {
        return;
    }
    const Profile sRGB(cmsCreate_sRGBProfile());
    if (cmsHTRANSFORM transform = cmsCreateTransform(source.get(), TYPE_RGBA_8, sRGB.get(), TYPE_RGBA_8,
                                                     INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA)) {
        transform_.reset(transform, TransformDelete{});
    }
}

// lcms2 counts pixels in 32 bits: a row always fits.
void SRGBConversion::convertRow(Byte* row, int width) const
{
    cmsDoTransform(transform_.get(), row, row, cmsUInt32Number(width));
}

std::optional<Image> decodeInSRGB(std::string_view bytes, std::int64_t pixelBudget)
{
    const auto format = formatWithinBudget(bytes, pixelBudget);
    auto image = format ? decode(bytes, pixelBudget) : std::nullopt;
    if (image) {
        carryIntoSRGB(*image, *format, bytes);
    }
    return image;
}

// The profile is applied to the pixels already scaled: far fewer of them.
std::optional<ScaledImage> decodeScaledInSRGB(std::string_view bytes, int width, int height, std::int64_t pixelBudget)
{
    const auto format = formatWithinBudget(bytes, pixelBudget);
    auto scaled = format ? decodeScaled(bytes, width, height, pixelBudget) : std::nullopt;
    if (scaled) {
        carryIntoSRGB(scaled->image, *format, bytes);
    }
    return scaled;
}

}  // namespace Platform::ImageCodec
