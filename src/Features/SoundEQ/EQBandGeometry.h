#pragma once

#include <algorithm>
#include <cstddef>

#include "Core/Settings/SettingsSchema.h"

// Where gains sit in the equaliser's band area: the band sliders and the
// response curve behind them share one vertical scale, the schema's highest
// gain at the top of the track and its lowest at the bottom, and one column
// per band.
namespace EQBandGeometry {

inline constexpr double trackTop = 6.5;
inline constexpr double sliderWidth = 30;
inline constexpr double sliderSpacing = 8;
inline constexpr double areaHeight = 118;

inline double trackBottom(double height)
{
    return std::max(height - trackTop, trackTop);
}

// Never zero: it divides.
inline double trackHeight(double height)
{
    return std::max(trackBottom(height) - trackTop, 1.0);
}

// The vertical position of a gain; a gain out of range sits at the nearer end,
// one that is not a number at the bottom.
inline double yPosition(double gain, double height)
{
    const double range = Settings::soundEQMaximumGain - Settings::soundEQMinimumGain;
    return trackTop + (Settings::soundEQMaximumGain - Settings::clampedGain(gain)) / range * trackHeight(height);
}

// The gain under a pointer at `y`, limited to the track.
inline double gainFromLocation(double y, double height)
{
    const double onTrack = std::clamp(y, trackTop, trackBottom(height));
    const double range = Settings::soundEQMaximumGain - Settings::soundEQMinimumGain;
    return Settings::soundEQMaximumGain - range * (onTrack - trackTop) / trackHeight(height);
}

// The centre of band `index`'s slider.
inline double xPosition(std::size_t index)
{
    return sliderWidth / 2 + (sliderWidth + sliderSpacing) * static_cast<double>(index);
}

}  // namespace EQBandGeometry
