// The equaliser's plugin as the sound server runs it: loaded from the build
// with dlopen, in place on a pair of channels, fed by a block this test writes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "Core/SoundEQ/SoundEQSharedBlock.h"
#include "SoundServerTools.h"
#include "TestHome.h"

// Every allocation of this process, the plugin's included (it calls malloc
// through the program's symbol first), counted while `countingAllocations`.
// AddressSanitizer keeps malloc to itself: there nothing is counted.
std::atomic<bool> countingAllocations{false};
std::atomic<int> allocations{0};
#if defined(__SANITIZE_ADDRESS__)
constexpr bool allocationsCounted = false;
#else
constexpr bool allocationsCounted = true;
extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size)
{
    if (countingAllocations.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    return __libc_malloc(size);
}
#endif

namespace {

namespace Block = SoundEQSharedBlock;
namespace Sound = TestSupport::SoundServer;
constexpr unsigned long rate = 48000;

class SoundEQPluginTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(home.temporary());
        setenv("XDG_RUNTIME_DIR", home.temporary().c_str(), 1);
        library = dlopen(QUORVELAI_EQ_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(library) << dlerror();
        const auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
        ASSERT_TRUE(entry);
        descriptor = entry(0);
        ASSERT_TRUE(descriptor);
        EXPECT_FALSE(entry(1));
    }

    void TearDown() override
    {
        for (auto* handle : handles) {
            descriptor->cleanup(handle);
        }
        if (library) {
            dlclose(library);
        }
    }

    // An instance for the block of `key`, activated as the server does.
    LADSPA_Handle instance(uint64_t key)
    {
        LADSPA_Handle handle = descriptor->instantiate(descriptor, rate);
        handles.push_back(handle);
        controls.push_back(std::make_unique<LADSPA_Data[]>(2));
        controls.back()[0] = static_cast<LADSPA_Data>(key >> 24);
        controls.back()[1] = static_cast<LADSPA_Data>(key & 0xffffff);
        descriptor->connect_port(handle, 4, &controls.back()[0]);
        descriptor->connect_port(handle, 5, &controls.back()[1]);
        descriptor->activate(handle);
        return handle;
    }

    // Runs `handle` over `samples` in server-sized pieces, in place, the same
    // sound on both channels; the right channel must come out as the left.
    void run(LADSPA_Handle handle, std::vector<float>& samples, size_t from = 0, size_t to = SIZE_MAX)
    {
        to = std::min(to, samples.size());
        std::vector<float> right(samples);
        for (size_t offset = from; offset < to; offset += 1000) {
            descriptor->connect_port(handle, 0, samples.data() + offset);
            descriptor->connect_port(handle, 1, right.data() + offset);
            descriptor->connect_port(handle, 2, samples.data() + offset);
            descriptor->connect_port(handle, 3, right.data() + offset);
            descriptor->run(handle, std::min<size_t>(1000, to - offset));
        }
        EXPECT_TRUE(std::equal(samples.begin() + from, samples.begin() + to, right.begin() + from));
    }

    static std::vector<float> sine(double frequency, double seconds, double amplitude = 0.1)
    {
        std::vector<float> samples(static_cast<size_t>(seconds * rate));
        for (size_t f = 0; f < samples.size(); ++f) {
            samples[f] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * f / rate));
        }
        return samples;
    }

    // Mono as the tools' stereo.
    static std::vector<float> stereo(const std::vector<float>& mono)
    {
        std::vector<float> both(mono.size() * 2);
        for (size_t f = 0; f < mono.size(); ++f) {
            both[2 * f] = both[2 * f + 1] = mono[f];
        }
        return both;
    }

    void* library = nullptr;
    const LADSPA_Descriptor* descriptor = nullptr;
    std::vector<LADSPA_Handle> handles;
    std::vector<std::unique_ptr<LADSPA_Data[]>> controls;
};

TEST_F(SoundEQPluginTest, AppliesTheGainsAndPitchOfItsBlock)
{
    Block::Settings settings;
    settings.gains[5] = 12;  // 1 kHz
    auto writer = Block::Writer::create(Block::path(home.temporary(), 0x123456789abc), settings);
    ASSERT_TRUE(writer);
    auto handle = instance(0x123456789abc);
    auto samples = sine(1000, 1);
    run(handle, samples);
    EXPECT_NEAR(Sound::levelDB(stereo(samples), 0.5) - Sound::levelDB(stereo(sine(1000, 1)), 0.5), 12, 0.3);

    settings.gains[5] = 0;
    settings.pitchCents = 300;
    writer->write(settings);
    auto shifted = sine(440, 2);
    run(handle, shifted);
    EXPECT_NEAR(Sound::toneFrequency(stereo(shifted), 0.5), 440 * std::exp2(0.25), 0.3);
}

TEST_F(SoundEQPluginTest, WithoutItsBlockTheSoundPassesUnchanged)
{
    for (uint64_t key : {uint64_t{1}, uint64_t{0}}) {
        auto handle = instance(key);
        auto samples = sine(1000, 0.2);
        const auto input = samples;
        run(handle, samples);
        EXPECT_EQ(samples, input);
    }
}

// The server deactivates and activates the plugin at each rewind: the sound
// goes on from where it was, as if nothing happened, instead of restarting
// the filters from rest.
TEST_F(SoundEQPluginTest, ARewindsReactivationKeepsTheFiltersGoing)
{
    Block::Settings settings;
    settings.gains = {6, -6, 12, 3, -12, 9, 0, 4, -3, 12};
    settings.pitchCents = 200;
    auto writer = Block::Writer::create(Block::path(home.temporary(), 7), settings);
    ASSERT_TRUE(writer);
    auto straight = instance(7);
    auto rewound = instance(7);
    auto expected = sine(300, 1);
    auto samples = expected;
    run(straight, expected);
    run(rewound, samples, 0, samples.size() / 2);
    descriptor->activate(rewound);
    run(rewound, samples, samples.size() / 2);
    EXPECT_EQ(samples, expected);
}

// Gains and pitch moved between every run: nothing is allocated meanwhile.
TEST_F(SoundEQPluginTest, RunAllocatesNothing)
{
    if (!allocationsCounted) {
        GTEST_SKIP() << "allocations are AddressSanitizer's to count here";
    }
    Block::Settings settings;
    auto writer = Block::Writer::create(Block::path(home.temporary(), 9), settings);
    ASSERT_TRUE(writer);
    auto first = instance(9);
    auto second = instance(9);
    auto samples = sine(440, 0.5);
    std::vector<float> right(samples);
    allocations = 0;
    countingAllocations = true;
    for (int change = 0; change < 20; ++change) {
        settings.gains[change % 10] = static_cast<float>(change - 10);
        settings.pitchCents = static_cast<float>(change * 30 - 300);
        writer->write(settings);
        for (auto* handle : {first, second}) {
            descriptor->connect_port(handle, 0, samples.data());
            descriptor->connect_port(handle, 1, right.data());
            descriptor->connect_port(handle, 2, samples.data());
            descriptor->connect_port(handle, 3, right.data());
            descriptor->run(handle, samples.size());
        }
    }
    countingAllocations = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_GT(std::abs(samples[1000]), 0.0f);
}

}  // namespace
