#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

// Where gains sit in the equaliser's band area: the band sliders and the
// response curve behind them share one vertical scale, +12 dB at the top of
// the track and -12 dB at its bottom, and one column per band.
namespace EQBandGeometry {

inline constexpr double trackTop = 6.5;
inline constexpr double maximumGain = 12;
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

// The vertical position of a gain; a gain that is not a number sits at -12 dB.
inline double yPosition(double gain, double height)
{
    const double clamped = std::isnan(gain) ? -maximumGain : std::clamp(gain, -maximumGain, maximumGain);
    return trackTop + (maximumGain - clamped) / (2 * maximumGain) * trackHeight(height);
}

// The gain under a pointer at `y`, limited to the track.
inline double gainFromLocation(double y, double height)
{
    const double onTrack = std::clamp(y, trackTop, trackBottom(height));
    return maximumGain - 2 * maximumGain * (onTrack - trackTop) / trackHeight(height);
}

// The centre of band `index`'s slider.
inline double xPosition(std::size_t index)
{
    return sliderWidth / 2 + (sliderWidth + sliderSpacing) * static_cast<double>(index);
}

}  // namespace EQBandGeometry
