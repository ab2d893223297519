#include <string>

#include "Platform/ImageCodec/Libheif.h"

// AVIF: an AV1 still image in a HEIF container. libheif reads it as it reads
// HEIC (Debian's libheif decodes AV1 through dav1d or libaom) and writes it
// through its AV1 encoder (libaom).

namespace Platform::ImageCodec {

namespace {

bool isAVIF(std::string_view bytes)
{
    return hasHeifMimeType(bytes, "image/avif");
}

}  // namespace

const FormatCodec avifCodec{Format::avif, isAVIF, inspectHEIF, decodeHEIF, decodeShrunkHEIF};

bool canEncodeAVIF()
{
    return canEncodeWithHeif(heif_compression_AV1);
}

std::optional<std::string> encodeAVIF(const Image& image, int quality)
{
    return encodeWithHeif(image, heif_compression_AV1, quality);
}

}  // namespace Platform::ImageCodec
