#pragma once

#include <filesystem>

// What the transforms ask of a file an external encoder wrote before they
// accept it: an encoder that is cut short (a full disk, a limit) can still
// exit with 0 and leave half a file behind.
namespace EncoderOutputCheck {

enum class Format { png, jpeg, gif };

// Whether the file is a whole image of the format: a PNG that decodes and
// ends with its IEND chunk, a JPEG that decodes and ends with its EOI
// marker, a GIF whose every frame decodes and whose trailer is there. Links
// are not followed.
bool isWhole(const std::filesystem::path& file, Format format);

}  // namespace EncoderOutputCheck
