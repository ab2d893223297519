// PDFs whose embedded fonts are built against the compression's font
// subsetting (tests/hostile-files/gen_font_pdfs.py, made at test time):
// each compressed in a child under a ceiling, so that a crash, a run without
// end or memory without bound fails its case instead of the test program.
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Core/Transforms/PDFCompressor.h"
#include "PdfFixtures.h"
#include "ResourceCeiling.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Strength = ClipboardDropCompressionStrength;

constexpr std::int64_t MiB = 1 << 20;

// The font dictionaries sharing one program in the many-dictionaries file:
// enough that a full code table for each (8 KB) would pass the case's bound.
// Under AddressSanitizer libqpdf reads each object many times slower: fewer
// of them, and more time.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* fontDictionaries = "10000";
constexpr std::int64_t manyFontsBound = 1024 * MiB;
constexpr int ceilingSeconds = 400;
#else
constexpr const char* fontDictionaries = "60000";
constexpr std::int64_t manyFontsBound = 384 * MiB;
constexpr int ceilingSeconds = 120;
#endif

enum class SoundFont { subset, eitherWay };

// What becomes of a bare compact font of a simple font (/Compact).
enum class CompactFont { absent, whole, subset };

struct FontCase {
    const char* file;
    // What becomes of the sound font shown beside the hostile one (/Hostile).
    SoundFont soundFont;
    std::int64_t peakBound;
    CompactFont compactFont = CompactFont::absent;
};

class HostileFontsTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new TestSupport::TemporaryFolder("quorvelai-hostile-fonts-");
        ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_font_pdfs.py", folder_->path(),
                                                         {folder_->path().string(), fontDictionaries}));
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }

    // Each case compressed in a child; the compression must succeed, within
    // the ceiling and the case's memory.
    void run(const FontCase& c)
    {
        SCOPED_TRACE(c.file);
        const fs::path source = folder_->path() / c.file;
        const fs::path output = folder_->path() / (std::string("compressed-") + c.file);
        ASSERT_TRUE(fs::exists(source));
        const auto outcome = TestSupport::runUnderCeiling(
            {.addressSpaceBytes = std::uint64_t(4) << 30,
             .cpuSeconds = ceilingSeconds,
             .wallSeconds = 2 * ceilingSeconds},
            [&] { return PDFCompressor::compress(source, output, Strength::standard, {}) ? 0 : 1; });
        std::fprintf(stderr, "MEASURE %s %s\n", c.file, outcome.describe().c_str());
        ASSERT_TRUE(outcome.exitedWith(0)) << outcome.describe();
        EXPECT_LT(outcome.peakResidentBytes, c.peakBound) << outcome.describe();
        const auto before = TestSupport::embeddedFontPrograms(source);
        const auto after = TestSupport::embeddedFontPrograms(output);
        ASSERT_EQ(after.size(), before.size());
        if (c.soundFont == SoundFont::subset) {
            ASSERT_EQ(before.count("/Hostile"), 1u);
            EXPECT_LT(after.at("/Hostile") * 2, before.at("/Hostile"));
        }
        if (c.compactFont != CompactFont::absent) {
            ASSERT_EQ(before.count("/Compact"), 1u);
            if (c.compactFont == CompactFont::whole) {
                EXPECT_EQ(after.at("/Compact"), before.at("/Compact"));
            } else {
                EXPECT_LT(after.at("/Compact") * 2, before.at("/Compact"));
            }
        }
    }

    static TestSupport::TemporaryFolder* folder_;
};

TestSupport::TemporaryFolder* HostileFontsTest::folder_ = nullptr;

// A Type 0 font that is its own descendant, or one of two that are each
// other's, is damage: it is left as it is, and the sound font beside it is
// still subset.
TEST_F(HostileFontsTest, Type0FontsLeadingBackToThemselvesAreLeftWhole)
{
    for (const FontCase& c : {FontCase{"font_type0_self.pdf", SoundFont::eitherWay, 256 * MiB},
                              FontCase{"font_type0_self_beside.pdf", SoundFont::subset, 256 * MiB},
                              FontCase{"font_type0_pair.pdf", SoundFont::subset, 256 * MiB}}) {
        run(c);
    }
}

// Character maps of 65,535 encoding records naming one subtable of 32,767
// segments, and of millions of groups, are read once and searched, not
// walked for every key of every code shown: the compression ends well
// within the ceiling's CPU time. (Their fonts are mostly character map, which
// a subset keeps whole: whether they get smaller is not the point.)
TEST_F(HostileFontsTest, CharacterMapsOfMillionsOfEntriesEndWithinTheCeiling)
{
    for (const FontCase& c : {FontCase{"font_cmap_65535_records.pdf", SoundFont::eitherWay, 256 * MiB},
                              FontCase{"font_cmap_sorted_groups.pdf", SoundFont::eitherWay, 512 * MiB},
                              FontCase{"font_cmap_4m_groups.pdf", SoundFont::eitherWay, 512 * MiB}}) {
        run(c);
    }
}

// Tens of thousands of font dictionaries sharing one program hold no code
// table each: memory stays bounded.
TEST_F(HostileFontsTest, ManyFontDictionariesStayWithinMemory)
{
    run({"font_many_dictionaries.pdf", SoundFont::eitherWay, manyFontsBound});
}

// Bare compact fonts of simple fonts whose codes may reach either of two
// glyphs stay whole (viewers choose differently: poppler draws the second
// glyph a format-0 encoding gives a code, FreeType the first of two glyphs of
// one name), and the sound font beside them is still subset. One of 65,000
// glyph names whose encoding's 127 supplements name glyphs near its end is
// read and subset within the ceiling, and its descriptor's /CharSet then
// lists only the names of the glyphs kept: the capitals' (n33 to n58).
TEST_F(HostileFontsTest, CompactFontsWhoseCodesMayReachTwoGlyphsStayWhole)
{
    for (const FontCase& c :
         {FontCase{"font_type1c_duplicate_names.pdf", SoundFont::subset, 256 * MiB, CompactFont::whole},
          FontCase{"font_type1c_code_twice.pdf", SoundFont::subset, 256 * MiB, CompactFont::whole},
          FontCase{"font_type1c_65000_names.pdf", SoundFont::subset, 256 * MiB, CompactFont::subset}}) {
        run(c);
    }
    std::string kept;
    for (int glyph = 33; glyph <= 58; ++glyph) {
        kept += "/n" + std::to_string(glyph);
    }
    const auto objects =
        TestSupport::toolOutput({"/usr/bin/qpdf", "--json=1", "--json-key=objects",
                                 (folder_->path() / "compressed-font_type1c_65000_names.pdf").string()});
    EXPECT_NE(objects.value_or("").find("\"/CharSet\": \"" + kept + "\""), std::string::npos);
}

// Type 1 programs whose charstrings call a subroutine without end, push
// 100,000 operands or declare a thousand million glyphs and subroutines are
// left whole within the ceiling; a sound one with flex, hint replacement, an
// accented glyph and div becomes a compact font of the glyphs shown.
TEST_F(HostileFontsTest, Type1ProgramsNotUnderstoodStayWhole)
{
    for (const FontCase& c :
         {FontCase{"font_type1_subr_calls_itself.pdf", SoundFont::subset, 256 * MiB, CompactFont::whole},
          FontCase{"font_type1_stack_flood.pdf", SoundFont::subset, 256 * MiB, CompactFont::whole},
          FontCase{"font_type1_counts_past_the_end.pdf", SoundFont::subset, 256 * MiB, CompactFont::whole},
          FontCase{"font_type1_flex_hints_accents.pdf", SoundFont::subset, 256 * MiB, CompactFont::subset}}) {
        run(c);
    }
}

}  // namespace
