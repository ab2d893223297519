#include "Platform/Pdf/StreamDeflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

using Platform::StreamDeflate::Job;

std::string inflated(const std::string& deflated, std::size_t size)
{
    std::string out(size, '\0');
    uLongf length = uLongf(size);
    const int status = uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                                  reinterpret_cast<const Bytef*>(deflated.data()), uLong(deflated.size()));
    EXPECT_EQ(status, Z_OK);
    out.resize(length);
    return out;
}

// Page content: drawing operators over a small vocabulary.
std::string pageContent()
{
    std::mt19937 random(7);
    std::string content;
    while (content.size() < 40000) {
        content += "BT /F1 " + std::to_string(8 + random() % 4) + " Tf " + std::to_string(random() % 500) + ' ' +
                   std::to_string(random() % 800) + " Td (" +
                   std::string(1 + random() % 30, char('a' + random() % 26)) + ") Tj ET\n";
    }
    return content;
}

// Statistics that change every few hundred bytes, as in a compact font:
// runs drawn from a small alphabet of their own.
std::string fontLike()
{
    std::mt19937 random(11);
    std::string data;
    while (data.size() < 60000) {
        const unsigned base = random() % 256;
        const unsigned spread = 4 + random() % 12;
        for (int i = 0; i < 200; ++i) {
            data += char((base + random() % spread) % 256);
        }
    }
    return data;
}

std::string noise()
{
    std::mt19937 random(3);
    std::string data(30000, '\0');
    std::generate(data.begin(), data.end(), [&] { return char(random()); });
    return data;
}

// Every stream comes back as it was and at least as small as zlib's best
// level at the best of all its block sizes, whichever of them that is.
TEST(StreamDeflateTest, eachStreamInflatesBackAndIsNoLargerThanZlibAtItsBestBlockSize)
{
    const std::vector<std::string> inputs = {pageContent(), fontLike(), noise(), std::string(1, 'x'),
                                             std::string(100000, ' ')};
    std::vector<Job> jobs;
    for (const std::string& input : inputs) {
        jobs.push_back({input, {}});
    }
    Platform::StreamDeflate::deflateAll(jobs);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(jobs[i].deflated.empty());
        EXPECT_EQ(inflated(jobs[i].deflated, inputs[i].size()), inputs[i]);
        std::size_t bestOfZlib = SIZE_MAX;
        for (int level = 1; level <= 9; ++level) {
            bestOfZlib = std::min(bestOfZlib, Platform::StreamDeflate::zlib(inputs[i], level).size());
        }
        EXPECT_LE(jobs[i].deflated.size(), bestOfZlib);
    }
}

// Once stopped, no job starts: each keeps its data and an empty result.
TEST(StreamDeflateTest, aStoppedRunLeavesTheJobsAsTheyWere)
{
    std::vector<Job> jobs{{pageContent(), {}}, {fontLike(), {}}};
    const std::atomic<bool> stopped{true};
    Platform::StreamDeflate::deflateAll(jobs, &stopped);
    EXPECT_EQ(jobs[0].data, pageContent());
    EXPECT_EQ(jobs[1].data, fontLike());
    EXPECT_TRUE(jobs[0].deflated.empty());
    EXPECT_TRUE(jobs[1].deflated.empty());
}

}  // namespace
