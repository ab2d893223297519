/*
 * Exercises SystemAudioRingBuffer by writing AudioBuffers that Input fills with counting samples,
 * then reading them back through readInterleaved or checking availableFrames. Because every
 * sample's value is unique, a read output shows which buffer and which frame each sample came
 * from. The parameterized RingWrites cases check how byte sizes and channel layouts turn into
 * frame counts. The remaining tests cover spreading per-channel input over more ring channels,
 * overflow of a full ring, short reads padded with silence, the bounds of the output buffer,
 * configure and reset, and trim.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "Core/Audio/SystemAudioRingBuffer.h"

namespace {

// Input buffers whose samples count up from `first`, so every sample tells
// where it came from.
struct Input {
    // Owns the sample vectors; each AudioBuffer in buffers points into one of them through data().
    std::vector<std::vector<float>> storage;
    std::vector<AudioBuffer> buffers;

    Input(std::vector<std::pair<uint32_t, uint32_t>> shapes, float first = 1)  // (channels, bytes) per buffer
    {
        storage.reserve(shapes.size());
        for (auto [channels, bytes] : shapes) {
            // Rounds the byte count up to whole floats so the vector covers the declared size,
            // e.g. 7 bytes gives 2 floats.
            auto& samples = storage.emplace_back((bytes + 3) / 4);
            std::iota(samples.begin(), samples.end(), first);
            // Each further buffer starts 1000 higher, so a second buffer counts 1001, 1002 and so
            // on.
            first += 1000;
            buffers.push_back({channels, bytes, samples.data()});
        }
    }
};

std::vector<float> readInterleaved(SystemAudioRingBuffer& ring, uint32_t channels, int frames, bool* delivered)
{
    // Pre-filled with -1 so a test can tell samples the read wrote, including silence as 0, from
    // ones it left alone.
    std::vector<float> out(frames * channels, -1.0f);
    // The byte size is frames × channels × 4, the whole vector.
    AudioBuffer buffer{channels, static_cast<uint32_t>(out.size() * 4), out.data()};
    *delivered = ring.read(std::span(&buffer, 1), frames);
    return out;
}

struct WriteCase {
    const char* name;
    int ringChannels;
    std::vector<std::pair<uint32_t, uint32_t>> input;
    int framesWritten;
};

class RingWrites : public testing::TestWithParam<WriteCase> {};

// The capacity of 96000 frames is far above every case, so only the layout decides the count. For
// example, 512 interleaved stereo bytes are 128 floats, or 64 frames. Seven bytes fall short of
// one 8-byte stereo frame and give 0. An empty first buffer gives 0 even when a later buffer has
// samples.
TEST_P(RingWrites, CountsFramesAsTheBufferLayoutSays)
{
    const auto& c = GetParam();
    SystemAudioRingBuffer ring(c.ringChannels, 96000);
    Input input(c.input);
    ring.write(input.buffers);
    EXPECT_EQ(ring.availableFrames(), c.framesWritten);
}

// The name lambda turns each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    SystemAudioRingBuffer, RingWrites,
    testing::Values(WriteCase{"noBuffers", 2, {}, 0}, WriteCase{"emptyFirstBuffer", 2, {{2, 0}, {1, 512}}, 0},
                    WriteCase{"interleaved512Bytes", 2, {{2, 512}}, 64},
                    WriteCase{"interleaved7Bytes", 2, {{2, 7}}, 0},
                    WriteCase{"perChannel512Bytes", 2, {{1, 512}, {1, 512}}, 128},
                    WriteCase{"oneChannel512Bytes", 1, {{1, 512}}, 128},
                    // Per-channel buffers of different lengths: the shortest decides.
                    WriteCase{"shortestPerChannelBufferDecides", 2, {{1, 512}, {1, 256}}, 64}),
    [](const auto& info) { return std::string(info.param.name); });

// Three ring channels, two mono buffers of 16 bytes each, so 4 frames. Channel 0 comes from buffer
// 0, and channels 1 and 2 both take buffer 1.
TEST(SystemAudioRingBuffer, PerChannelInputFillsEachChannelAndRepeatsTheLastBuffer)
{
    SystemAudioRingBuffer ring(3, 96000);
    Input input({{1, 16}, {1, 16}});  // 4 frames: buffer 0 counts 1…, buffer 1 counts 1001…
    ring.write(input.buffers);
    bool delivered = false;
    const auto out = readInterleaved(ring, 3, 4, &delivered);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(out, (std::vector<float>{1, 1001, 1001, 2, 1002, 1002, 3, 1003, 1003, 4, 1004, 1004}));
}

// The first write fills the ring exactly. The 128 extra frames push out samples 0 through 127, so
// the count stays 96000 and the oldest frame left is 128.
TEST(SystemAudioRingBuffer, AFullRingDropsTheOldestFrames)
{
    SystemAudioRingBuffer ring(1, 96000);
    std::vector<float> samples(96000);
    std::iota(samples.begin(), samples.end(), 0.0f);
    AudioBuffer all{1, 96000 * 4, samples.data()};
    ring.write(std::span(&all, 1));
    std::vector<float> more(128, -5.0f);
    AudioBuffer extra{1, 128 * 4, more.data()};
    ring.write(std::span(&extra, 1));
    EXPECT_EQ(ring.availableFrames(), 96000);
    bool delivered = false;
    const auto first = readInterleaved(ring, 1, 1, &delivered);
    EXPECT_EQ(first[0], 128.0f) << "the 128 oldest frames are gone";
}

// The ring holds 100 stereo frames (800 bytes), and 512 are asked for. The 200 floats 1 through
// 200 come out, then zeros. The read still reports delivery because some frames came out. Once the
// ring is empty, a read reports false and writes only silence.
TEST(SystemAudioRingBuffer, AShortRingDeliversWhatItHasThenSilence)
{
    SystemAudioRingBuffer ring(2, 96000);
    Input input({{2, 100 * 2 * 4}});
    ring.write(input.buffers);
    bool delivered = false;
    const auto out = readInterleaved(ring, 2, 512, &delivered);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[199], 200.0f);
    EXPECT_TRUE(std::all_of(out.begin() + 200, out.end(), [](float s) { return s == 0.0f; }));
    EXPECT_EQ(ring.availableFrames(), 0);

    const auto empty = readInterleaved(ring, 2, 64, &delivered);
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](float s) { return s == 0.0f; }));
}

// The ring holds 64 stereo frames, and 32 are asked for. The output buffer declares 128 bytes,
// which is 16 frames or 32 floats. Only those 32 floats, samples 1 through 32, are written, and
// out[32] onward keeps its -1.
TEST(SystemAudioRingBuffer, AReadNeverWritesPastTheOutputBuffer)
{
    SystemAudioRingBuffer ring(2, 96000);
    Input input({{2, 512}});
    ring.write(input.buffers);
    std::vector<float> out(64, -1.0f);
    AudioBuffer small{2, 16 * 2 * 4, out.data()};  // room for 16 frames of the 32 asked
    EXPECT_TRUE(ring.read(std::span(&small, 1), 32));
    EXPECT_EQ(out[31], 32.0f);
    EXPECT_TRUE(std::all_of(out.begin() + 32, out.end(), [](float s) { return s == -1.0f; }));
}

// configure with the current channel count keeps the 64 queued frames. configure(0) ends with one
// channel and an empty queue. After the stereo input is written into the mono ring, reset makes
// the next read report nothing delivered and write zeros.
TEST(SystemAudioRingBuffer, ConfigureAndResetKeepOrDropTheQueue)
{
    SystemAudioRingBuffer ring(2, 96000);
    Input input({{2, 512}});
    ring.write(input.buffers);
    ring.configure(2);
    EXPECT_EQ(ring.availableFrames(), 64) << "the same channel count keeps the frames";
    ring.configure(0);
    EXPECT_EQ(ring.channelCount(), 1);
    EXPECT_EQ(ring.availableFrames(), 0);

    ring.write(input.buffers);
    ring.reset();
    bool delivered = true;
    const auto out = readInterleaved(ring, 1, 8, &delivered);
    EXPECT_FALSE(delivered) << "old samples stay stored but are not delivered";
    EXPECT_EQ(out, std::vector<float>(8, 0.0f));
}

// There are 1000 queued frames, and trimming to 600 drops the 400 oldest, samples 1 through 400. A
// second trim finds nothing over 600, and the next frame read is 401.
TEST(SystemAudioRingBuffer, TrimmingKeepsTheNewestFrames)
{
    SystemAudioRingBuffer ring(1, 96000);
    Input input({{1, 1000 * 4}});
    ring.write(input.buffers);
    EXPECT_EQ(ring.trim(600), 400);
    EXPECT_EQ(ring.trim(600), 0);
    bool delivered = false;
    EXPECT_EQ(readInterleaved(ring, 1, 1, &delivered)[0], 401.0f);
}

}  // namespace
