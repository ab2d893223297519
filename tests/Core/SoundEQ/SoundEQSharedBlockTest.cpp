/*
 * Tests the shared block through which the application hands gains and pitch to the plugin: the
 * file a Writer creates, a Mapping opened on it, the check of raw bytes done by read, and the key
 * text that names the file. Writer::create makes a new owner-only file of exactly one Layout and
 * refuses an existing path. Writes land in place, so a mapping opened earlier sees them and still
 * reads after the file is removed. read refuses foreign or half-written bytes and sanitises the
 * values it accepts, while Mapping::open refuses any file that is not an owner-only regular file
 * of the exact size.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "Core/SoundEQ/SoundEQSharedBlock.h"
#include "TestHome.h"

namespace {

namespace Block = SoundEQSharedBlock;

class SoundEQSharedBlockTest : public TestSupport::TestHomeFixture {
protected:
    // Creates the temporary folder on each call, so a case can build paths without setting
    // anything up first.
    std::filesystem::path folder() const
    {
        std::filesystem::create_directories(home.temporary());
        return home.temporary();
    }
};

// Only the first gain and the pitch vary between calls, so equality tells two settings apart; the
// last band, -9, checks that a negative gain survives.
Block::Settings settingsOf(float first, float pitch)
{
    Block::Settings settings;
    settings.gains = {first, 1, 2, 3, 4, 5, 6, 7, 8, -9};
    settings.pitchCents = pitch;
    return settings;
}

TEST_F(SoundEQSharedBlockTest, WhatTheAppWritesThePluginReads)
{
    const auto path = Block::path(folder(), 0xabcdef123456);
    // The name is a fixed prefix, the key as twelve lowercase hex digits and ".block".
    EXPECT_EQ(path.filename(), "quorvelai-eq-abcdef123456.block");
    auto writer = Block::Writer::create(path, settingsOf(3.5f, 250));
    ASSERT_TRUE(writer) << writer.error();
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, static_cast<off_t>(sizeof(Block::Layout)));

    auto mapping = Block::Mapping::open(path);
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->read(), settingsOf(3.5f, 250));
    writer->write(settingsOf(-2, -100));
    EXPECT_EQ(mapping->read(), settingsOf(-2, -100)) << "written in place, seen through the same mapping";
    EXPECT_EQ(std::filesystem::file_size(path), sizeof(Block::Layout));

    // Creation refuses any existing file, even the one this writer made.
    EXPECT_FALSE(Block::Writer::create(path, {})) << "an existing file is never taken over";
    writer->remove();
    EXPECT_FALSE(std::filesystem::exists(path));
    // Removing the file drops only its name; the mapping keeps the pages it already holds.
    EXPECT_EQ(mapping->read(), settingsOf(-2, -100)) << "a mapping outlives the file";
}

// Whatever a block holds, a reader gets values in range or nothing.
TEST_F(SoundEQSharedBlockTest, ValuesAreSanitisedAndForeignBlocksRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Eight bytes beyond one Layout let bytes + 4 still cover a whole Layout in the misaligned
    // case.
    alignas(Block::Layout) unsigned char bytes[sizeof(Block::Layout) + 8] = {};
    auto& layout = *reinterpret_cast<Block::Layout*>(bytes);
    const auto fill = [&](std::array<float, 10> gains, float pitch) {
        // Gains and pitch are stored by their bit patterns, so NaN and the infinities reach read
        // exactly as written.
        layout = {Block::magic, Block::version, sizeof(Block::Layout), 4, {}, std::bit_cast<uint32_t>(pitch), 0};
        for (size_t band = 0; band < 10; ++band) {
            layout.gains[band] = std::bit_cast<uint32_t>(gains[band]);
        }
    };
    fill({nan, infinity, -infinity, 40, -40, 12, -12, 0.5f, -0.0f, 1e-30f}, nan);
    auto read = Block::read(bytes, sizeof(Block::Layout));
    ASSERT_TRUE(read);
    // NaN and both infinities read as 0, 40 and -40 clamp to ±12, and -0 and 1e-30 pass unchanged.
    EXPECT_EQ(read->gains, (std::array<float, 10>{0, 0, 0, 12, -12, 12, -12, 0.5f, -0.0f, 1e-30f}));
    EXPECT_EQ(read->pitchCents, 0);
    // An infinite pitch reads as 0, not 300; finite values clamp to ±300.
    for (const auto& [pitch, expected] : {std::pair(infinity, 0.0f), {-1e9f, -300.0f}, {301.0f, 300.0f}}) {
        fill({}, pitch);
        EXPECT_EQ(Block::read(bytes, sizeof(Block::Layout))->pitchCents, expected);
    }

    struct Case {
        const char* name;
        void (*spoil)(Block::Layout&);
        size_t size;
    };
    const Case refused[] = {
        {"another magic", [](Block::Layout& l) { l.magic ^= 1; }, sizeof(Block::Layout)},
        {"another version", [](Block::Layout& l) { l.version = 2; }, sizeof(Block::Layout)},
        {"another size", [](Block::Layout& l) { l.size = 128; }, sizeof(Block::Layout)},
        {"a write under way", [](Block::Layout& l) { l.sequence = 7; }, sizeof(Block::Layout)},
        {"a short mapping", [](Block::Layout&) {}, sizeof(Block::Layout) - 4},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Each case starts from a valid block, so only the one spoiled field or the size can cause
        // the refusal.
        fill({}, 0);
        c.spoil(layout);
        EXPECT_FALSE(Block::read(bytes, c.size));
    }
    fill({}, 0);
    // The offset copy lies wholly inside the buffer, so only its alignment is wrong.
    EXPECT_FALSE(Block::read(bytes + 4, sizeof(Block::Layout))) << "misaligned";
    EXPECT_FALSE(Block::read(nullptr, sizeof(Block::Layout)));
}

// The plugin maps only a block of ours: a regular file of its owner, of the
// block's exact size, written by nobody else, never through a link.
TEST_F(SoundEQSharedBlockTest, OnlyABlockOfTheRightShapeIsMapped)
{
    const auto good = Block::path(folder(), 1);
    auto writer = Block::Writer::create(good, {});
    ASSERT_TRUE(writer);
    // This block, made by a Writer, is the one that opens; each file below differs from it in one
    // way.
    ASSERT_TRUE(Block::Mapping::open(good));

    const auto link = Block::path(folder(), 2);
    std::filesystem::create_symlink(good, link);
    EXPECT_FALSE(Block::Mapping::open(link)) << "a symbolic link";

    const auto shortFile = Block::path(folder(), 3);
    std::ofstream(shortFile) << "short";
    chmod(shortFile.c_str(), 0600);
    EXPECT_FALSE(Block::Mapping::open(shortFile)) << "a file of another size";

    const auto shared = Block::path(folder(), 4);
    // The copy has the right owner and size; only the group write bit set below differs.
    std::filesystem::copy_file(good, shared);
    chmod(shared.c_str(), 0620);
    EXPECT_FALSE(Block::Mapping::open(shared)) << "writable by the group";

    EXPECT_FALSE(Block::Mapping::open(folder())) << "a folder";
    EXPECT_FALSE(Block::Mapping::open(Block::path(folder(), 5))) << "no file";
}

TEST(SoundEQSharedBlock, KeysRoundTripThroughTheirText)
{
    // 0 and keyLimit - 1 are the ends of the accepted range.
    for (uint64_t key : {uint64_t{0}, uint64_t{0xabcdef123456}, Block::keyLimit - 1}) {
        EXPECT_EQ(Block::keyOfText(Block::keyText(key)), key);
    }
    // Refused: empty, too short, uppercase, a non-hex digit, thirteen digits, and path text.
    for (const char* text : {"", "abc", "ABCDEF123456", "abcdef12345g", "abcdef1234567", "../../etc/pa"}) {
        EXPECT_FALSE(Block::keyOfText(text)) << text;
    }
}

}  // namespace
