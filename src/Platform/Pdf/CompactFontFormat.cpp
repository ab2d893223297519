// Reading the parts of a CFF font program the subsetter checks: its glyph
// count, whether it is CID-keyed and its charset.
#include "Platform/Pdf/CompactFontFormat.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace Platform::CompactFontFormat {

namespace {

// Reads big-endian numbers within the data; `damaged` once a read falls outside.
class Reader {
public:
    explicit Reader(const std::string& data) : data_(data) {}

    bool damaged = false;

    std::uint32_t number(std::size_t at, int bytes)
    {
        if (bytes < 1 || bytes > 4 || at > data_.size() || data_.size() - at < std::size_t(bytes)) {
            damaged = true;
            return 0;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value = value << 8 | static_cast<unsigned char>(data_[at + std::size_t(i)]);
        }
        return value;
    }

    std::size_t size() const { return data_.size(); }

private:
    const std::string& data_;
};

// An INDEX at `at`: its entries' [begin, end) and where the data after it starts.
struct Index {
    std::vector<std::pair<std::size_t, std::size_t>> entries;
    std::size_t end = 0;
};

std::optional<Index> readIndex(Reader& reader, std::size_t at)
{
    Index index;
    const std::uint32_t count = reader.number(at, 2);
    if (reader.damaged) {
        return std::nullopt;
    }
    if (count == 0) {
        index.end = at + 2;
        return index;
    }
    const int offSize = int(reader.number(at + 2, 1));
    if (offSize < 1 || offSize > 4) {
        return std::nullopt;
    }
    const std::size_t offsets = at + 3;
    const std::size_t base = offsets + std::size_t(count + 1) * std::size_t(offSize) - 1;
    std::uint32_t previous = reader.number(offsets, offSize);
    if (previous != 1) {
        return std::nullopt;
    }
    for (std::uint32_t i = 1; i <= count; ++i) {
        const std::uint32_t next = reader.number(offsets + std::size_t(i) * std::size_t(offSize), offSize);
        if (reader.damaged || next < previous || base + next > reader.size()) {
            return std::nullopt;
        }
        index.entries.emplace_back(base + previous, base + next);
        previous = next;
    }
    index.end = base + previous;
    return index;
}

// The integer operands of each Top DICT operator (12 x as 1200 + x); a real
// operand counts as 0. Nothing when the DICT is damaged.
std::optional<std::vector<std::pair<int, std::vector<std::int64_t>>>> readDict(Reader& reader, std::size_t begin,
                                                                               std::size_t end)
{
    std::vector<std::pair<int, std::vector<std::int64_t>>> operators;
    std::vector<std::int64_t> operands;
    for (std::size_t at = begin; at < end;) {
        const int b0 = int(reader.number(at, 1));
        if (b0 <= 21) {
            int op = b0;
            ++at;
            if (b0 == 12) {
                op = 1200 + int(reader.number(at, 1));
                ++at;
            }
            operators.emplace_back(op, std::move(operands));
            operands.clear();
        } else if (b0 == 28) {
            operands.push_back(std::int16_t(reader.number(at + 1, 2)));
            at += 3;
        } else if (b0 == 29) {
            operands.push_back(std::int32_t(reader.number(at + 1, 4)));
            at += 5;
        } else if (b0 == 30) {
            // A real: nibbles up to the one that ends it.
            ++at;
            while (at < end && (reader.number(at, 1) & 0x0F) != 0x0F && (reader.number(at, 1) >> 4) != 0x0F) {
                ++at;
            }
            ++at;
            operands.push_back(0);
        } else if (b0 >= 32 && b0 <= 246) {
            operands.push_back(b0 - 139);
            ++at;
        } else if (b0 >= 247 && b0 <= 250) {
            operands.push_back((b0 - 247) * 256 + std::int64_t(reader.number(at + 1, 1)) + 108);
            at += 2;
        } else if (b0 >= 251 && b0 <= 254) {
            operands.push_back(-(b0 - 251) * 256 - std::int64_t(reader.number(at + 1, 1)) - 108);
            at += 2;
        } else {
            return std::nullopt;
        }
        if (reader.damaged || at > end) {
            return std::nullopt;
        }
    }
    return operators;
}

// The font's own encoding at `at`: the glyphs of format 0 (a code per glyph
// from glyph 1 on) or 1 (ranges of codes, glyphs from 1 on), then its
// supplements, each a code and the SID of its glyph, found through the
// charset. False when damaged, when a code is given twice or a glyph that is
// not there, or when a supplement's glyph cannot be found: viewers may tell
// such codes' glyphs otherwise.
bool readOwnEncoding(Reader& reader, std::size_t at, Facts& facts)
{
    facts.glyphOfCode.fill(-1);
    const std::uint32_t format = reader.number(at++, 1);
    std::uint32_t glyph = 1;
    bool sound = true;
    const auto assign = [&](std::uint32_t code) {
        if (glyph >= facts.glyphCount || code > 255 || facts.glyphOfCode[code] >= 0) {
            sound = false;
        } else {
            facts.glyphOfCode[code] = std::int32_t(glyph);
        }
        ++glyph;
    };
    if ((format & 0x7f) == 0) {
        const std::uint32_t count = reader.number(at++, 1);
        for (std::uint32_t i = 0; i < count && !reader.damaged; ++i) {
            assign(reader.number(at++, 1));
        }
    } else if ((format & 0x7f) == 1) {
        const std::uint32_t ranges = reader.number(at++, 1);
        for (std::uint32_t r = 0; r < ranges && !reader.damaged; ++r) {
            const std::uint32_t first = reader.number(at, 1);
            const std::uint32_t left = reader.number(at + 1, 1);
            at += 2;
            for (std::uint32_t code = first; code <= first + left && sound; ++code) {
                assign(code);
            }
        }
    } else {
        return false;
    }
    if ((format & 0x80) != 0) {
        const std::uint32_t supplements = reader.number(at++, 1);
        for (std::uint32_t s = 0; s < supplements && !reader.damaged; ++s) {
            const std::uint32_t code = reader.number(at, 1);
            const std::uint32_t sid = reader.number(at + 1, 2);
            at += 3;
            const auto found = std::find(facts.charset.begin(), facts.charset.end(), std::uint16_t(sid));
            if (found == facts.charset.end() || facts.glyphOfCode[code] >= 0) {
                return false;
            }
            facts.glyphOfCode[code] = std::int32_t(found - facts.charset.begin());
        }
    }
    return sound && !reader.damaged;
}

}  // namespace

std::optional<Facts> read(const std::string& data)
{
    Reader reader(data);
    const std::uint32_t major = reader.number(0, 1);
    const std::uint32_t headerSize = reader.number(2, 1);
    if (reader.damaged || major != 1 || headerSize < 4) {
        return std::nullopt;
    }
    const auto names = readIndex(reader, headerSize);
    if (!names || names->entries.size() != 1) {
        return std::nullopt;
    }
    const auto topDicts = readIndex(reader, names->end);
    if (!topDicts || topDicts->entries.size() != 1) {
        return std::nullopt;
    }
    const auto dict = readDict(reader, topDicts->entries[0].first, topDicts->entries[0].second);
    if (!dict) {
        return std::nullopt;
    }
    Facts facts;
    std::int64_t charsetOffset = 0;
    std::int64_t charStringsOffset = -1;
    std::int64_t encodingOffset = 0;
    for (const auto& [op, operands] : *dict) {
        if (op == 1230) {
            facts.cidKeyed = true;
        } else if (op == 15 && operands.size() == 1) {
            charsetOffset = operands[0];
        } else if (op == 17 && operands.size() == 1) {
            charStringsOffset = operands[0];
        } else if (op == 16 && operands.size() == 1) {
            encodingOffset = operands[0];
        }
    }
    if (charStringsOffset <= 0 || std::size_t(charStringsOffset) >= data.size()) {
        return std::nullopt;
    }
    const auto charStrings = readIndex(reader, std::size_t(charStringsOffset));
    if (!charStrings || charStrings->entries.empty()) {
        return std::nullopt;
    }
    facts.glyphCount = std::uint32_t(charStrings->entries.size());
    // A CID-keyed font's encoding is not read: its glyphs are found by CID.
    facts.encoding = facts.cidKeyed || encodingOffset == 0 ? Facts::Encoding::standard
                     : encodingOffset == 1                 ? Facts::Encoding::expert
                                                           : Facts::Encoding::own;
    if (facts.encoding == Facts::Encoding::own && (encodingOffset < 0 || std::size_t(encodingOffset) >= data.size())) {
        return std::nullopt;
    }
    if (charsetOffset <= 2) {
        // ISOAdobe, Expert or ExpertSubset: an own encoding's supplements
        // cannot be followed without the charset.
        if (facts.encoding == Facts::Encoding::own) {
            return std::nullopt;
        }
        return facts;
    }
    if (std::size_t(charsetOffset) >= data.size()) {
        return std::nullopt;
    }
    std::size_t at = std::size_t(charsetOffset);
    const std::uint32_t format = reader.number(at++, 1);
    facts.charset.reserve(facts.glyphCount);
    facts.charset.push_back(0);
    while (facts.charset.size() < facts.glyphCount && !reader.damaged) {
        if (format == 0) {
            facts.charset.push_back(std::uint16_t(reader.number(at, 2)));
            at += 2;
        } else if (format == 1 || format == 2) {
            const std::uint32_t first = reader.number(at, 2);
            const std::uint32_t left = reader.number(at + 2, format == 1 ? 1 : 2);
            at += format == 1 ? 3 : 4;
            for (std::uint32_t i = 0; i <= left && facts.charset.size() < facts.glyphCount; ++i) {
                facts.charset.push_back(std::uint16_t(first + i));
            }
        } else {
            return std::nullopt;
        }
    }
    if (reader.damaged) {
        return std::nullopt;
    }
    if (facts.encoding == Facts::Encoding::own && !readOwnEncoding(reader, std::size_t(encodingOffset), facts)) {
        return std::nullopt;
    }
    return facts;
}

std::string wrapped(const std::string& cff, std::uint32_t glyphCount)
{
    const auto big = [](std::string& out, std::uint32_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) {
            out += char((value >> (8 * i)) & 0xFF);
        }
    };
    std::string maxp;
    big(maxp, 0x00005000, 4);  // version 0.5: the glyph count alone, as for CFF outlines
    big(maxp, glyphCount, 2);
    const std::pair<const char*, const std::string*> tables[] = {{"CFF ", &cff}, {"maxp", &maxp}};
    std::string font;
    big(font, 0x4F54544F, 4);  // 'OTTO'
    big(font, 2, 2);           // tables, then the binary search fields for two
    big(font, 32, 2);
    big(font, 1, 2);
    big(font, 0, 2);
    std::string body;
    const std::size_t start = 12 + 16 * std::size(tables);
    for (const auto& [tag, table] : tables) {
        font += tag;
        big(font, 0, 4);  // checksums are not read
        big(font, std::uint32_t(start + body.size()), 4);
        big(font, std::uint32_t(table->size()), 4);
        body += *table;
        body.resize((body.size() + 3) / 4 * 4, '\0');
    }
    return font + body;
}

}  // namespace Platform::CompactFontFormat
