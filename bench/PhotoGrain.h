#pragma once

#include <cstdint>

// The grain of the benches' photo-like pictures: Marsaglia's 32-bit xorshift
// from a fixed seed, so every run draws the same picture.
class PhotoGrain {
public:
    std::uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

private:
    std::uint32_t state_ = 2463534242u;
};
