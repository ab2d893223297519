#pragma once

// Platform-internal: icons of GTK's icon theme as pixels.
#include <optional>

#include "Platform/ImageCodec.h"

typedef struct _GIcon GIcon;
typedef struct _GdkScreen GdkScreen;

namespace Platform::ThemedIcon {

// The theme's picture of `icon` on `screen`, forced to `pixelSize` pixels
// square; nothing when the theme has none or it is not 8-bit RGB. Main thread.
std::optional<ImageCodec::Image> pixels(GdkScreen* screen, GIcon* icon, int pixelSize);

}  // namespace Platform::ThemedIcon
