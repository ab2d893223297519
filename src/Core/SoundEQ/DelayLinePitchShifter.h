#pragma once

#include <cstddef>
#include <vector>

// Shifts pitch without changing tempo by reading a delay line at a rate of
// its own: the read point moves `ratio` frames for each frame written, so its
// delay shrinks (shifting up) or grows (shifting down) until it nears the end
// of its range. Then a second read point takes over in a short crossfade; it
// starts where the sound behind it best matches the sound behind the first
// (the peak of their normalised correlation, to a fraction of a frame), so
// the two are in phase and the handover is neither heard as a click nor bends
// the pitch: a sine comes out at exactly the shifted frequency. All channels
// share the read points, chosen from their sum, so the stereo image holds.
//
// A change of the shift only changes how fast the read point moves, and
// glides there, so it never clicks. At 0 cents the stage crossfades to its dry input (no delay)
// over fadeSeconds and back again when a shift is asked for. Memory is taken
// at construction; setCents() and process() neither lock nor allocate.
class DelayLinePitchShifter {
public:
    static constexpr size_t maximumChannels = 8;
    // The read point's delay stays within these, so a sound is heard at most
    // the longest after it went in.
    static constexpr double shortestDelaySeconds = 0.002;
    static constexpr double longestDelaySeconds = 0.028;
    // The longest period a handover lines up (50 Hz), the least it moves
    // the read point (less would hand over again at once), and the stretch
    // of sound compared for it.
    static constexpr double searchSeconds = 0.020;
    static constexpr double shortestJumpSeconds = 0.004;
    static constexpr double compareSeconds = 0.005;
    static constexpr double handoverSeconds = 0.008;
    static constexpr double fadeSeconds = 0.02;
    // A new shift is glided to over about this long: a sudden one would bend
    // the waveform's slope, which is heard as a tick.
    static constexpr double glideSeconds = 0.005;

    DelayLinePitchShifter(double sampleRate, size_t channels);

    // Cents up (positive) or down; 0 fades the shift out.
    void setCents(float cents);
    // Shifts `frames` interleaved frames in place.
    void process(float* samples, size_t frames);

    // The longest the shifted sound comes after its input, in frames.
    double latencyFrames() const { return longestDelay_; }

private:
    float readAt(const float* line, double delay) const;
    // The delay between `from` and `to` whose sound best matches that behind
    // the read point at `current`.
    double alignedDelay(double current, double from, double to) const;

    size_t channels_;
    double shortestDelay_;
    double longestDelay_;
    double searchFrames_;
    double shortestJump_;
    size_t compareFrames_;
    size_t handoverFrames_;
    size_t fadeFrames_;
    // The share of the way to the target rate that the rate moves each frame.
    double glide_;
    size_t lineLength_;
    size_t mask_;
    // One delay line per channel and one of their sum, a power of two long.
    std::vector<float> lines_;
    std::vector<float> mix_;
    size_t written_ = 0;
    double ratio_ = 1;
    double targetRatio_ = 1;
    float cents_ = 0;
    // The read point heard, and the one taking over while handoverLeft_ > 0.
    double delay_ = 0;
    double nextDelay_ = 0;
    size_t handoverLeft_ = 0;
    // How much of the output is the shifted sound, 0…1.
    double wet_ = 0;
};
