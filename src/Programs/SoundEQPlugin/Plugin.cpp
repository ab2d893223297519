// quorvelai_eq.so: the equaliser and pitch shift as a LADSPA plugin, run by
// the sound server's module-ladspa-sink in the cycle that pulls the players'
// audio. A stereo plugin: the server runs one instance per pair of channels,
// so both channels of a pair share the pitch shifter's handovers and the
// stereo image holds. It hands each instance the two halves of the shared
// block's key as control values.
//
// Inside the server's I/O thread run() never waits, never allocates and makes
// no system call: the block is mapped once, at the first activation, and read
// with a sequence lock that gives up (keeping the values it had) rather than
// spin. Without a block the sound passes flat.
#include <ladspa.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "Core/SoundEQ/DelayLinePitchShifter.h"
#include "Core/SoundEQ/ParametricEqualizer.h"
#include "Core/SoundEQ/SoundEQSharedBlock.h"

namespace {

enum Port : unsigned long { inputLeft, inputRight, outputLeft, outputRight, keyHigh, keyLow, portCount };

// Frames filtered at a time, interleaved.
constexpr unsigned long chunkFrames = 256;

struct Instance {
    Instance(unsigned long rate) : equalizer(static_cast<double>(rate), 2), shifter(static_cast<double>(rate), 2) {}

    ParametricEqualizer equalizer;
    DelayLinePitchShifter shifter;
    float chunk[chunkFrames * 2] = {};
    LADSPA_Data* ports[portCount] = {};
    std::optional<SoundEQSharedBlock::Mapping> block;
    bool activated = false;
};

LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long rate)
{
    if (rate == 0) {
        return nullptr;
    }
    return new (std::nothrow) Instance(rate);
}

void connectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data)
{
    if (port < portCount) {
        static_cast<Instance*>(handle)->ports[port] = data;
    }
}

uint32_t keyHalf(const LADSPA_Data* value)
{
    if (!value || !std::isfinite(*value) || *value < 0 || *value >= SoundEQSharedBlock::keyHalfLimit) {
        return 0;
    }
    return static_cast<uint32_t>(*value);
}

// The server deactivates and activates every instance again at each rewind
// of the stream. The filters' and the delay line's past is the sound just
// played, so it is kept: starting them from rest would click. Only the first
// activation maps the block.
void activate(LADSPA_Handle handle)
{
    auto* instance = static_cast<Instance*>(handle);
    if (instance->activated) {
        return;
    }
    instance->activated = true;
    const uint64_t key = (uint64_t{keyHalf(instance->ports[keyHigh])} << 24) | keyHalf(instance->ports[keyLow]);
    const auto path = SoundEQSharedBlock::path(SoundEQSharedBlock::runtimeDirectory(), key);
    instance->block = SoundEQSharedBlock::Mapping::open(path);
    if (!instance->block) {
        std::fprintf(stderr, "quorvelai_eq: no settings block at %s; the sound passes flat\n", path.c_str());
    }
}

void run(LADSPA_Handle handle, unsigned long frames)
{
    auto* instance = static_cast<Instance*>(handle);
    const LADSPA_Data* left = instance->ports[inputLeft];
    const LADSPA_Data* right = instance->ports[inputRight];
    LADSPA_Data* outLeft = instance->ports[outputLeft];
    LADSPA_Data* outRight = instance->ports[outputRight];
    if (!left || !right || !outLeft || !outRight) {
        return;
    }
    if (instance->block) {
        if (const auto settings = instance->block->read()) {
            instance->equalizer.setGains(settings->gains);
            instance->shifter.setCents(settings->pitchCents);
        }
    }
    // The ports may be the same buffers (the server runs in place): each
    // chunk is read whole before any of it is written back.
    for (unsigned long done = 0; done < frames; done += chunkFrames) {
        const unsigned long count = frames - done < chunkFrames ? frames - done : chunkFrames;
        for (unsigned long f = 0; f < count; ++f) {
            instance->chunk[2 * f] = left[done + f];
            instance->chunk[2 * f + 1] = right[done + f];
        }
        instance->equalizer.process(instance->chunk, count);
        instance->shifter.process(instance->chunk, count);
        for (unsigned long f = 0; f < count; ++f) {
            outLeft[done + f] = instance->chunk[2 * f];
            outRight[done + f] = instance->chunk[2 * f + 1];
        }
    }
}

void cleanup(LADSPA_Handle handle)
{
    delete static_cast<Instance*>(handle);
}

const LADSPA_PortDescriptor portDescriptors[portCount] = {
    LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,   LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
    LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,  LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
    LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL, LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
};
const char* const portNames[portCount] = {"Input left",
                                          "Input right",
                                          "Output left",
                                          "Output right",
                                          "Settings block key (high 24 bits)",
                                          "Settings block key (low 24 bits)"};
const LADSPA_PortRangeHint portHints[portCount] = {
    {0, 0, 0},
    {0, 0, 0},
    {0, 0, 0},
    {0, 0, 0},
    {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_0, 0, 0},
    {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_0, 0, 0},
};

const LADSPA_Descriptor descriptor = {
    .UniqueID = 0x51e0,
    .Label = "quorvelai_eq",
    .Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE,
    .Name = "Quorvel Sound EQ",
    .Maker = "quorvelai",
    .Copyright = "None",
    .PortCount = portCount,
    .PortDescriptors = portDescriptors,
    .PortNames = portNames,
    .PortRangeHints = portHints,
    .ImplementationData = nullptr,
    .instantiate = instantiate,
    .connect_port = connectPort,
    .activate = activate,
    .run = run,
    .run_adding = nullptr,
    .set_run_adding_gain = nullptr,
    .deactivate = nullptr,
    .cleanup = cleanup,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index)
{
    return index == 0 ? &descriptor : nullptr;
}
