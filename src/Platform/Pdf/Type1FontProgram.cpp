// A Type 1 font program read (clear text, eexec decryption, private
// dictionary, subroutines and charstrings), its charstrings run as a
// rasteriser runs them and written again as Type 2 charstrings in a bare CFF
// program: subroutines inlined, flex as plain curves, hint replacement as
// hint masks, accented glyphs as endchar with their accent's place.
#include "Platform/Pdf/Type1FontProgram.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "Platform/Pdf/SimpleFontEncoding.h"

namespace Platform::Type1FontProgram {

namespace {

// Limits on what a font may ask: a font beyond them stays whole.
constexpr std::size_t maxGlyphs = 65000;
// Subroutine indexes in a Subrs array must fall below its declared count, and that count may be at
// most this many; a charstring may also call subroutines only this many levels deep.
constexpr std::size_t maxSubrs = 65000;
constexpr int maxSubrDepth = 10;
constexpr std::size_t maxStack = 48;
// One glyph's path may hold at most this many moves, lines, curves and hint replacements; with one
// more, the run fails and the whole conversion is refused.
constexpr std::size_t maxOpsPerGlyph = 20000;
// The tokenizer gives up after 4 << 20 = 4194304 tokens, so a huge or looping text ends the read
// instead of running on.
constexpr std::size_t maxTokens = std::size_t(4) << 20;
// The Type 2 limit on stems per glyph, also used here to bound how many hint sets a glyph may open
// by hint replacement.
constexpr std::size_t maxStems = 96;

// The strings every CFF program shares, by SID (0 to 228, the ISOAdobe
// names); the others are the font's own strings.
constexpr const char* standardStrings =
    ".notdef space exclam quotedbl numbersign dollar percent ampersand quoteright parenleft parenright asterisk "
    "plus comma hyphen period slash zero one two three four five six seven eight nine colon semicolon less equal "
    "greater question at A B C D E F G H I J K L M N O P Q R S T U V W X Y Z bracketleft backslash bracketright "
    "asciicircum underscore quoteleft a b c d e f g h i j k l m n o p q r s t u v w x y z braceleft bar braceright "
    "asciitilde exclamdown cent sterling fraction yen florin section currency quotesingle quotedblleft "
    "guillemotleft guilsinglleft guilsinglright fi fl endash dagger daggerdbl periodcentered paragraph bullet "
    "quotesinglbase quotedblbase quotedblright guillemotright ellipsis perthousand questiondown grave acute "
    "circumflex tilde macron breve dotaccent dieresis ring cedilla hungarumlaut ogonek caron emdash AE "
    "ordfeminine Lslash Oslash OE ordmasculine ae dotlessi lslash oslash oe germandbls onesuperior logicalnot mu "
    "trademark Eth onehalf plusminus Thorn onequarter divide brokenbar degree thorn threequarters twosuperior "
    "registered minus eth multiply threesuperior copyright Aacute Acircumflex Adieresis Agrave Aring Atilde "
    "Ccedilla Eacute Ecircumflex Edieresis Egrave Iacute Icircumflex Idieresis Igrave Ntilde Oacute Ocircumflex "
    "Odieresis Ograve Otilde Scaron Uacute Ucircumflex Udieresis Ugrave Yacute Ydieresis Zcaron aacute "
    "acircumflex adieresis agrave aring atilde ccedilla eacute ecircumflex edieresis egrave iacute icircumflex "
    "idieresis igrave ntilde oacute ocircumflex odieresis ograve otilde scaron uacute ucircumflex udieresis "
    "ugrave yacute ydieresis zcaron";

// Built on first use from the space-separated list: each word gets the next SID in order, so
// ".notdef" is 0 and "space" is 1.
const std::map<std::string, int>& standardSIDs()
{
    // A function-local static is initialised once, even when several threads call this at the same
    // time.
    static const std::map<std::string, int> sids = [] {
        std::map<std::string, int> table;
        std::string name;
        int sid = 0;
        for (const char* c = standardStrings;; ++c) {
            // A space or the closing NUL ends a word; the NUL also ends the list after its last
            // word has been added.
            if (*c == ' ' || *c == '\0') {
                table.emplace(name, sid++);
                name.clear();
                if (*c == '\0') {
                    break;
                }
            } else {
                name += *c;
            }
        }
        return table;
    }();
    return sids;
}

// --- reading the program's text ------------------------------------------------------

bool isSpace(char c)
{
    // NUL counts as white space, as PostScript treats it.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

// A name token runs on until one of these, so "/a/b" reads as two names, "/a" and "/b".
bool isDelimiter(char c)
{
    return c == '[' || c == ']' || c == '{' || c == '}' || c == '(' || c == ')' || c == '<' || c == '>' || c == '/' ||
           c == '%';
}

// PostScript tokens of a text: names (with their slash), numbers and other
// words, one-character brackets; strings and comments are skipped whole.
class Tokens {
public:
    // Holds a reference to `text`, which must outlive the tokenizer; `from` is where reading
    // starts.
    explicit Tokens(const std::string& text, std::size_t from = 0) : text_(text), at_(from) {}

    // The next token; empty at the end or once too many were read.
    std::string next()
    {
        // Each call counts, even a call made at the end, and past maxTokens the reader jumps to
        // the end so all later calls return empty too.
        if (++count_ > maxTokens) {
            at_ = text_.size();
            return {};
        }
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (isSpace(c)) {
                ++at_;
            } else if (c == '%') {
                // A comment runs to the end of its line; the line break is then skipped as white
                // space.
                while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') {
                    ++at_;
                }
            } else if (c == '(') {
                // A string in parentheses is passed over whole, nested parentheses and backslash
                // escapes included, and yields no token.
                skipString();
            } else {
                break;
            }
        }
        if (at_ >= text_.size()) {
            return {};
        }
        const std::size_t begin = at_;
        const char c = text_[at_];
        // Brackets, braces, a stray ')' and angle brackets are one-character tokens; '<<' thus
        // comes out as two '<' tokens.
        if (c == '[' || c == ']' || c == '{' || c == '}' || c == ')' || c == '<' || c == '>') {
            ++at_;
            return text_.substr(begin, 1);
        }
        // The first character is taken even when it is '/' or '%', so a name keeps its slash;
        // letters, digits and signs run on until white space or a delimiter.
        ++at_;
        while (at_ < text_.size() && !isSpace(text_[at_]) && !isDelimiter(text_[at_])) {
            ++at_;
        }
        return text_.substr(begin, at_ - begin);
    }

    // The `length` bytes after the one space that follows an RD token.
    std::optional<std::string> binary(long long length)
    {
        // The byte after the RD token is its single separator and is skipped; the length check
        // leaves room for it, and `at_ < size` rules out an unsigned wrap in `size - at_ - 1`.
        if (length < 0 || at_ >= text_.size() || std::size_t(length) > text_.size() - at_ - 1) {
            return std::nullopt;
        }
        std::string bytes = text_.substr(at_ + 1, std::size_t(length));
        at_ += 1 + std::size_t(length);
        return bytes;
    }

    std::size_t position() const { return at_; }
    void seek(std::size_t at) { at_ = at; }

private:
    void skipString()
    {
        // Assumes `at_` is on the opening '('; that bracket takes the depth to 1 and the matching
        // ')' brings it back to 0, leaving `at_` after it. An unclosed string runs to the end of
        // the text.
        int depth = 0;
        for (; at_ < text_.size(); ++at_) {
            const char c = text_[at_];
            if (c == '\\') {
                ++at_;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                ++at_;
                return;
            }
        }
    }

    const std::string& text_;
    std::size_t at_;
    std::size_t count_ = 0;
};

// Any token strtod reads whole, integer or real, of at most 40 characters, finite and within 1e9
// either way; anything else is not a number.
std::optional<double> number(const std::string& token)
{
    if (token.empty() || token.size() > 40) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);
    if (end != token.c_str() + token.size() || !std::isfinite(value) || std::fabs(value) > 1e9) {
        return std::nullopt;
    }
    return value;
}

// Only whole values pass: "3" and "3.0" give 3, while "3.5" gives nothing.
std::optional<long long> integer(const std::string& token)
{
    const auto value = number(token);
    if (!value || *value != std::floor(*value)) {
        return std::nullopt;
    }
    return static_cast<long long>(*value);
}

// The numbers of an array or procedure (`[ … ]` or `{ … }`) that follows.
std::optional<std::vector<double>> numberArray(Tokens& tokens, std::size_t most)
{
    // The first token must open the array; on return the reader stands after its closing bracket.
    const std::string open = tokens.next();
    if (open != "[" && open != "{") {
        return std::nullopt;
    }
    std::vector<double> values;
    // Either closing bracket ends the array, whichever opened it; an empty token at the end of the
    // text is not a number and fails the read.
    for (std::string token = tokens.next(); token != "]" && token != "}"; token = tokens.next()) {
        const auto value = number(token);
        // More than `most` values fail the read instead of being cut off.
        if (!value || values.size() >= most) {
            return std::nullopt;
        }
        values.push_back(*value);
    }
    return values;
}

// The Type 1 cipher: each plain byte is the cipher byte XOR the high byte of r, and r then moves
// on from the cipher byte. The first `skip` plain bytes are dropped, and dropping all of them
// gives an empty string.
std::string decrypted(const std::string& bytes, std::uint16_t key, std::size_t skip)
{
    std::string plain;
    plain.reserve(bytes.size());
    std::uint16_t r = key;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        plain += char(c ^ (r >> 8));
        r = std::uint16_t((c + r) * 52845u + 22719u);
    }
    return skip >= plain.size() ? std::string() : plain.substr(skip);
}

// The encrypted part after `eexec`, binary or in hexadecimal.
std::string encryptedPart(const std::string& program, std::size_t from)
{
    // The encrypted section starts at the first byte after eexec that is not white space.
    while (from < program.size() && isSpace(program[from])) {
        ++from;
    }
    // Hexadecimal when the first four bytes are all hex digits; otherwise the bytes are taken as
    // they stand, up to the end of the program.
    bool hex = program.size() - from >= 4;
    for (std::size_t i = from; hex && i < from + 4; ++i) {
        hex = std::isxdigit(static_cast<unsigned char>(program[i])) != 0;
    }
    if (!hex) {
        return program.substr(from);
    }
    std::string bytes;
    int high = -1;
    for (std::size_t i = from; i < program.size(); ++i) {
        const char c = program[i];
        if (isSpace(c)) {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            break;
        }
        // A hex digit that is not a decimal digit is a letter from a to f in either case, giving
        // 10 to 15.
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (high < 0) {
            high = digit;
        } else {
            // Two digits make one byte, the first as its high half: "8f" gives 0x8F. A last
            // unpaired digit is dropped.
            bytes += char(high << 4 | digit);
            high = -1;
        }
    }
    // Decoding stops at the first byte that is neither white space nor a hex digit, such as the
    // zeros and cleartomark that follow.
    return bytes;
}

// --- the font as read --------------------------------------------------------------

struct Font {
    // The FontName without its slash; it must pass validName to be written to the compact font.
    std::string name;
    // Starts as the usual Type 1 matrix, so a font without /FontMatrix keeps it, and the top DICT
    // then leaves the matrix out.
    std::array<double, 6> matrix{0.001, 0, 0, 0.001, 0, 0};
    std::array<double, 4> bbox{0, 0, 0, 0};
    // Set by `/Encoding StandardEncoding`; the built-in `encoding` map is then not read at all.
    bool standardEncoding = false;
    std::map<int, std::string> encoding;                       // code → glyph name, when built in
    // Keyed by the names in privateKeys, slash included; a scalar is held as a single value.
    std::map<std::string, std::vector<double>> privateValues;  // the private dictionary's hinting values
    bool forceBold = false;
    // The count of random bytes at the head of each charstring; -1 means the charstrings are not
    // encrypted.
    int lenIV = 4;
    // One entry per declared subroutine, by index; an index the font never fills stays empty, and
    // calling it fails the glyph.
    std::vector<std::optional<std::string>> subrs;                 // decrypted
    // Kept in the order the font lists them; names are unique, as readPrivatePart refuses a
    // repeat.
    std::vector<std::pair<std::string, std::string>> charStrings;  // name, decrypted
};

// The private dictionary's values kept in the compact font: name, its
// operator (12 x as 1200 + x), whether an array written as deltas.
struct PrivateKey {
    // Matched against the tokenizer's name tokens, so it carries the slash.
    const char* name;
    int op;
    bool deltas;
};
// The order here is the order the keys are written to the compact Private DICT.
constexpr PrivateKey privateKeys[] = {
    {"/BlueValues", 6, true},          {"/OtherBlues", 7, true},    {"/FamilyBlues", 8, true},
    {"/FamilyOtherBlues", 9, true},    {"/BlueScale", 1209, false}, {"/BlueShift", 1210, false},
    {"/BlueFuzz", 1211, false},        {"/StdHW", 10, false},       {"/StdVW", 11, false},
    {"/StemSnapH", 1212, true},        {"/StemSnapV", 1213, true},  {"/LanguageGroup", 1217, false},
    {"/ExpansionFactor", 1218, false},
};

// Reads the text before eexec. A FontType other than 1 or a PaintType other than 0 is refused;
// success needs a FontName and either StandardEncoding or at least one `dup code /name put` entry.
bool readClearText(const std::string& text, Font& font)
{
    Tokens tokens(text);
    for (std::string token = tokens.next(); !token.empty(); token = tokens.next()) {
        if (token == "/FontName") {
            const std::string name = tokens.next();
            // A name token of only "/" is refused, just like a token that is not a name.
            if (name.size() < 2 || name[0] != '/') {
                return false;
            }
            font.name = name.substr(1);
        } else if (token == "/FontMatrix") {
            const auto values = numberArray(tokens, 6);
            if (!values || values->size() != 6) {
                return false;
            }
            std::copy(values->begin(), values->end(), font.matrix.begin());
        } else if (token == "/FontBBox") {
            const auto values = numberArray(tokens, 4);
            if (!values || values->size() != 4) {
                return false;
            }
            std::copy(values->begin(), values->end(), font.bbox.begin());
        } else if (token == "/PaintType" || token == "/FontType") {
            const auto value = integer(tokens.next());
            // PaintType must be 0 (filled) and FontType must be 1; any other value rejects the
            // font.
            if (!value || *value != (token == "/PaintType" ? 0 : 1)) {
                return false;
            }
        } else if (token == "/Encoding") {
            std::string value = tokens.next();
            if (value == "StandardEncoding") {
                font.standardEncoding = true;
                continue;
            }
            // Everything up to `def` or `readonly` is scanned, and only `dup` starts an entry, so
            // the `256 array 0 1 255 {...} for` set-up before the entries is skipped.
            for (; !value.empty() && value != "def" && value != "readonly"; value = tokens.next()) {
                if (value != "dup") {
                    continue;
                }
                const auto code = integer(tokens.next());
                const std::string name = tokens.next();
                // Each entry must be a code from 0 to 255, then a name, then `put`; a later entry
                // for the same code replaces the earlier one.
                if (!code || *code < 0 || *code > 255 || name.size() < 2 || name[0] != '/' || tokens.next() != "put") {
                    return false;
                }
                font.encoding[int(*code)] = name.substr(1);
            }
        } else if (token == "eexec") {
            break;
        }
    }
    // The text passed in stops with eexec, so this loop ends there.
    return !font.name.empty() && (font.standardEncoding || !font.encoding.empty());
}

// With lenIV -1 the bytes are the charstring already; otherwise they are decrypted with 4330 and
// the first lenIV bytes dropped. Bytes shorter than lenIV give nothing.
std::optional<std::string> charStringPlain(const std::string& bytes, int lenIV)
{
    if (lenIV < 0) {
        return bytes;
    }
    if (std::size_t(lenIV) > bytes.size()) {
        return std::nullopt;
    }
    return decrypted(bytes, 4330, std::size_t(lenIV));
}

// Reads the decrypted private part: lenIV, ForceBold, the hinting values, Subrs and then
// CharStrings. Reading stops once CharStrings are read, so nothing after them is looked at.
bool readPrivatePart(const std::string& text, Font& font)
{
    Tokens tokens(text);
    // Charstrings and subroutines stay encrypted while reading and are decrypted only at the end,
    // with whatever lenIV was found by then.
    std::vector<std::pair<std::string, std::string>> encrypted;  // glyphs before lenIV is known for sure
    std::map<long long, std::string> encryptedSubrs;
    long long subrCount = -1;
    bool sawCharStrings = false;
    for (std::string token = tokens.next(); !token.empty(); token = tokens.next()) {
        if (token == "/lenIV") {
            const auto value = integer(tokens.next());
            if (!value || *value < -1 || *value > 64) {
                return false;
            }
            font.lenIV = int(*value);
        } else if (token == "/ForceBold") {
            font.forceBold = tokens.next() == "true";
        } else if (token == "/Subrs" && subrCount < 0) {
            const auto count = integer(tokens.next());
            if (!count || *count < 0 || std::size_t(*count) > maxSubrs) {
                return false;
            }
            subrCount = *count;
            long long read = 0;
            // Runs until `count` entries are read; words between entries, such as `ND` or
            // `noaccess put`, are skipped. If CharStrings or the end of the text comes first, the
            // read fails.
            while (read < subrCount) {
                const std::string word = tokens.next();
                // A CharStrings token here means the Subrs array ended short of its count, so the
                // font is refused.
                if (word.empty() || word == "/CharStrings") {
                    return false;
                }
                if (word != "dup") {
                    continue;
                }
                const auto index = integer(tokens.next());
                const auto length = integer(tokens.next());
                // The operator's name (RD or -|) is whatever the font defines, so it is taken
                // without being checked.
                tokens.next();  // RD
                // An index must be below the declared count; an index given twice keeps the later
                // bytes and still counts as one of the entries read.
                if (!index || !length || *index < 0 || *index >= subrCount) {
                    return false;
                }
                auto bytes = tokens.binary(*length);
                if (!bytes) {
                    return false;
                }
                // Indexed by number, so the entries may come in any order.
                encryptedSubrs[*index] = std::move(*bytes);
                ++read;
            }
        } else if (token == "/CharStrings") {
            const auto count = integer(tokens.next());
            if (!count || *count < 1 || std::size_t(*count) > maxGlyphs) {
                return false;
            }
            sawCharStrings = true;
            // Stops at the declared count or at `end`, whichever comes first; fewer glyphs than
            // declared are accepted as long as there is at least one.
            while (encrypted.size() < std::size_t(*count)) {
                const std::string word = tokens.next();
                // An empty token means the text ran out; the glyphs read so far are kept.
                if (word.empty() || word == "end") {
                    break;
                }
                if (word.size() < 2 || word[0] != '/') {
                    continue;
                }
                const auto length = integer(tokens.next());
                tokens.next();  // RD
                if (!length) {
                    return false;
                }
                auto bytes = tokens.binary(*length);
                if (!bytes) {
                    return false;
                }
                encrypted.emplace_back(word.substr(1), std::move(*bytes));
            }
            // Whatever follows the CharStrings dictionary is not read.
            break;
        } else {
            // A known private key followed by an array keeps up to 14 numbers; one followed by a
            // number keeps that value; one followed by anything else keeps nothing.
            for (const PrivateKey& key : privateKeys) {
                if (token == key.name) {
                    const std::size_t before = tokens.position();
                    const std::string first = tokens.next();
                    if (first == "[" || first == "{") {
                        // Steps back so that numberArray sees the opening bracket again.
                        tokens.seek(before);
                        const auto values = numberArray(tokens, 14);
                        if (!values) {
                            return false;
                        }
                        font.privateValues[key.name] = *values;
                    } else if (const auto value = number(first)) {
                        font.privateValues[key.name] = {*value};
                    }
                }
            }
        }
    }
    // A private part without CharStrings, or with none read, is refused.
    if (!sawCharStrings || encrypted.empty()) {
        return false;
    }
    // A negative subrCount means no Subrs array was seen, so there are no subroutines.
    font.subrs.resize(std::size_t(std::max(subrCount, 0LL)));
    for (auto& [index, bytes] : encryptedSubrs) {
        font.subrs[std::size_t(index)] = charStringPlain(bytes, font.lenIV);
    }
    std::set<std::string> names;
    for (auto& [name, bytes] : encrypted) {
        auto plain = charStringPlain(bytes, font.lenIV);
        // A glyph too short for its lenIV, or a name given twice, rejects the whole font.
        if (!plain || !names.insert(name).second) {
            return false;
        }
        font.charStrings.emplace_back(name, std::move(*plain));
    }
    return true;
}

// Reads a whole Type 1 program: the text up to the first `eexec`, then the rest decrypted with
// 55665 and its first four bytes dropped. Nothing comes back if any part fails.
std::optional<Font> readFont(const std::string& program)
{
    const std::size_t eexec = program.find("eexec");
    if (eexec == std::string::npos) {
        return std::nullopt;
    }
    Font font;
    // The 5 counts the letters of "eexec", so the clear text includes that token and readClearText
    // stops on it.
    if (!readClearText(program.substr(0, eexec + 5), font)) {
        return std::nullopt;
    }
    const std::string privatePart = decrypted(encryptedPart(program, eexec + 5), 55665, 4);
    if (!readPrivatePart(privatePart, font)) {
        return std::nullopt;
    }
    return font;
}

// --- running the charstrings ---------------------------------------------------------

struct Point {
    double x = 0;
    double y = 0;
};

// One stem: where its edge lies and how wide it is, absolute in the glyph's space once the
// sidebearing is added.
struct Stem {
    double position = 0;
    double width = 0;
    // Orders by position and then width, so a set holds each stem once and lists them from low to
    // high.
    bool operator<(const Stem& other) const
    {
        return std::tie(position, width) < std::tie(other.position, other.width);
    }
    bool operator==(const Stem& other) const { return position == other.position && width == other.width; }
};

// The stems in force between two hint replacements; a glyph starts with one empty set.
struct HintSet {
    std::set<Stem> horizontal;
    std::set<Stem> vertical;
};

// One step of the absolute path: a move, a line or a curve, or a switch to the hint set at index
// `hintSet`.
struct PathOp {
    enum class Kind { move, line, curve, hints } kind = Kind::move;
    // A move and a line use only points[0].
    std::array<Point, 3> points{};  // the end point last for a curve; the first otherwise
    std::size_t hintSet = 0;
};

// One glyph as run: its width and x sidebearing, its path, its hint sets in order and its bounds,
// or, for seac, the accent's place and the two standard codes.
struct Glyph {
    double width = 0;
    double sideBearing = 0;
    std::vector<PathOp> ops;
    // The first set holds the stems declared before any hint replacement.
    std::vector<HintSet> hintSets{HintSet{}};
    bool accented = false;
    // adx here has already been shifted by the glyph's sidebearing less asb.
    std::array<double, 4> accent{};  // adx ady bchar achar, as the compact font's endchar takes them
    GlyphBounds bounds;
};

// Runs a Type 1 charstring as a rasteriser does: the path with its absolute
// points, the stems of each hint set, the width and the outline's bounds.
class CharStringRun {
public:
    // Fills `glyph` in place; one run object serves one glyph, as its state is never reset.
    CharStringRun(const Font& font, Glyph& glyph) : font_(font), glyph_(glyph) {}

    // Only a charstring that reaches endchar or seac succeeds; a top-level return, a failure or
    // running off the end all fail.
    bool run(const std::string& code) { return execute(code, 0) == Outcome::ended; }

private:
    enum class Outcome { returned, ended, failed };

    // The Type 1 argument stack holds at most maxStack values; one more fails the run.
    bool push(double value)
    {
        if (stack_.size() >= maxStack) {
            return false;
        }
        stack_.push_back(value);
        return true;
    }

    bool needs(std::size_t count) const { return stack_.size() >= count; }

    // The first point sets the box; later points widen it. Control points count too, so a curve's
    // box may be larger than its ink.
    void include(Point point)
    {
        GlyphBounds& b = glyph_.bounds;
        if (!b.drawn) {
            b = {true, point.x, point.y, point.x, point.y};
            return;
        }
        b.xMin = std::min(b.xMin, point.x);
        b.yMin = std::min(b.yMin, point.y);
        b.xMax = std::max(b.xMax, point.x);
        b.yMax = std::max(b.yMax, point.y);
    }

    // Appends a path step and tracks the pen. A move opens a new subpath; a line or curve after
    // closepath without a new move is refused.
    bool add(PathOp op)
    {
        if (glyph_.ops.size() >= maxOpsPerGlyph) {
            return false;
        }
        if (op.kind == PathOp::Kind::move) {
            pathOpen_ = false;
            moved_ = true;
            closed_ = false;
        } else if (op.kind != PathOp::Kind::hints) {
            if (closed_) {
                // Drawing on from a closed subpath without a moveto.
                return false;
            }
            // Type 1 may draw from the sidebearing point without a moveto, but a Type 2 path must
            // begin with one, so a move to that point is put in first.
            if (!moved_) {
                // A path from the sidebearing point: the compact font moves there first.
                PathOp move;
                move.kind = PathOp::Kind::move;
                move.points[0] = current_;
                glyph_.ops.push_back(move);
                moved_ = true;
            }
            // The start of each subpath goes into the bounds once, when its first segment is
            // drawn, so a move that is never drawn from does not widen the box.
            if (!pathOpen_) {
                include(current_);
                pathOpen_ = true;
            }
            const std::size_t count = op.kind == PathOp::Kind::curve ? 3 : 1;
            for (std::size_t i = 0; i < count; ++i) {
                include(op.points[i]);
            }
            // The pen moves to the segment's end, the last of its points.
            current_ = op.points[count - 1];
        }
        glyph_.ops.push_back(op);
        return true;
    }

    // During flex the moves only shift the pen so that othersubr 2 can record each point; no path
    // step is added.
    bool moveBy(double dx, double dy)
    {
        current_.x += dx;
        current_.y += dy;
        // Moves inside a flex are not drawn; the two curves are added when the flex ends.
        if (flexing_) {
            return true;
        }
        PathOp op;
        op.kind = PathOp::Kind::move;
        op.points[0] = current_;
        return add(op);
    }

    bool lineBy(double dx, double dy)
    {
        PathOp op;
        op.kind = PathOp::Kind::line;
        op.points[0] = {current_.x + dx, current_.y + dy};
        return add(op);
    }

    bool curveBy(double dx1, double dy1, double dx2, double dy2, double dx3, double dy3)
    {
        PathOp op;
        op.kind = PathOp::Kind::curve;
        op.points[0] = {current_.x + dx1, current_.y + dy1};
        op.points[1] = {op.points[0].x + dx2, op.points[0].y + dy2};
        op.points[2] = {op.points[1].x + dx3, op.points[1].y + dy3};
        return add(op);
    }

    bool curveTo(Point p1, Point p2, Point p3)
    {
        PathOp op;
        op.kind = PathOp::Kind::curve;
        op.points = {p1, p2, p3};
        return add(op);
    }

    // Type 1 stems are relative to the sidebearing point, so they are made absolute here:
    // horizontal ones by the sidebearing's y, vertical ones by its x.
    void stem(bool horizontal, double position, double width)
    {
        HintSet& set = glyph_.hintSets.back();
        if (horizontal) {
            // Stems go into the latest hint set, so those declared after a hint replacement belong
            // to the new set.
            set.horizontal.insert({position + sideBearingY_, width});
        } else {
            set.vertical.insert({position + glyph_.sideBearing, width});
        }
    }

    // Runs the known other subroutines: 0 ends a flex, 1 starts it, 2 records a point, 3 replaces
    // hints, and 12 and 13 drop counter hints. Any other number fails the glyph.
    bool otherSubr()
    {
        if (!needs(2)) {
            return false;
        }
        const double number = stack_.back();
        const double count = stack_[stack_.size() - 2];
        stack_.resize(stack_.size() - 2);
        // The argument count must be a whole number no larger than what is left on the stack.
        if (count < 0 || count > double(stack_.size()) || count != std::floor(count)) {
            return false;
        }
        const std::size_t args = std::size_t(count);
        if (number == 0 && args == 3) {
            // The end of a flex: seven points (the reference point, then two
            // curves'), the end point left for setcurrentpoint.
            if (!flexing_ || flexPoints_.size() != 7) {
                // A flex end needs the seven points that othersubr 2 recorded: the reference point
                // and then the points of two curves.
                return false;
            }
            flexing_ = false;
            // The curves are drawn from where the flex began, as the moves inside it never drew.
            current_ = flexStart_;
            if (!curveTo(flexPoints_[1], flexPoints_[2], flexPoints_[3]) ||
                !curveTo(flexPoints_[4], flexPoints_[5], flexPoints_[6])) {
                return false;
            }
            // fd x y stay as they were: the two pops take x and y.
            stack_.erase(stack_.end() - 3);
            // The next two pops then see a result and leave x and y on the stack.
            results_ = 2;
            return true;
        }
        if (number == 1 && args == 0) {
            // Flex start: records the pen and clears the points gathered from any earlier flex.
            flexing_ = true;
            flexStart_ = current_;
            flexPoints_.clear();
            return true;
        }
        if (number == 2 && args == 0) {
            if (!flexing_ || flexPoints_.size() >= 7) {
                return false;
            }
            // Each call keeps the pen position; at most seven points fit in one flex.
            flexPoints_.push_back(current_);
            return true;
        }
        if (number == 3 && args == 1) {
            // Hint replacement: the subroutine the pop returns declares the new stems.
            if (glyph_.hintSets.size() >= maxStems) {
                return false;
            }
            // Opens a new empty set; the stems that follow go into it, and the hints step tells
            // the writer where the new mask goes.
            glyph_.hintSets.emplace_back();
            PathOp op;
            op.kind = PathOp::Kind::hints;
            op.hintSet = glyph_.hintSets.size() - 1;
            // Allows one pop, which leaves the subroutine number argument on the stack for the
            // callsubr that follows.
            results_ = 1;
            return add(op);
        }
        if (number == 12 || number == 13) {
            // Counter hints: of no use to the compact font.
            stack_.resize(stack_.size() - args);
            return true;
        }
        return false;
    }

    // Runs one charstring or subroutine. It returns `returned` at a return inside a subroutine and
    // `ended` at endchar or seac; anything else fails. The stack and pen state carry across calls
    // and returns.
    Outcome execute(const std::string& code, int depth)
    {
        for (std::size_t at = 0; at < code.size();) {
            const int v = static_cast<unsigned char>(code[at++]);
            if (v >= 32) {
                double value = 0;
                // Type 1 numbers: 32 to 246 give v - 139 (139 gives 0); 247 to 250 with a second
                // byte w give (v - 247) * 256 + w + 108, so 247 followed by 0 is 108; 251 to 254
                // give the same values negated; 255 takes a signed 32-bit integer.
                if (v <= 246) {
                    value = v - 139;
                } else if (v <= 254) {
                    if (at >= code.size()) {
                        return Outcome::failed;
                    }
                    const int w = static_cast<unsigned char>(code[at++]);
                    value = v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108;
                } else {
                    // `at` is at most the size here, so the subtraction cannot wrap.
                    if (code.size() - at < 4) {
                        return Outcome::failed;
                    }
                    std::uint32_t bits = 0;
                    for (int i = 0; i < 4; ++i) {
                        bits = bits << 8 | static_cast<unsigned char>(code[at++]);
                    }
                    value = double(static_cast<std::int32_t>(bits));
                }
                if (!push(value)) {
                    return Outcome::failed;
                }
                continue;
            }
            // Escape 12 with its next byte becomes 1200 plus that byte, so sbw (12 7) is 1207 and
            // seac (12 6) is 1206.
            int op = v;
            if (v == 12) {
                if (at >= code.size()) {
                    return Outcome::failed;
                }
                op = 1200 + static_cast<unsigned char>(code[at++]);
            }
            // Any operator except pop, callothersubr and callsubr cancels a pending
            // other-subroutine result, so a pop after that fails; callsubr keeps it so the pop can
            // sit in the subroutine.
            if (op != 1217 && op != 1216 && op != 10) {
                results_ = 0;
            }
            // Reads from the bottom of the stack; hsbw and sbw take their operands this way, while
            // the other operators count from the top.
            const auto arg = [&](std::size_t i) { return stack_[i]; };
            bool sound = true;
            // Most operators clear the stack after them; div, callothersubr, pop and callsubr
            // leave it for the operators that follow.
            bool clears = true;
            switch (op) {
            case 13:  // hsbw
                // The width may be set only once; a second hsbw or sbw fails the glyph.
                sound = needs(2) && !haveWidth_;
                if (sound) {
                    glyph_.sideBearing = arg(0);
                    glyph_.width = arg(1);
                    // hsbw puts the pen at (sbx, 0), where the path starts.
                    current_ = {arg(0), 0};
                    haveWidth_ = true;
                }
                break;
            case 1207:  // sbw
                // A vertical width is refused, as it has nowhere to go in the compact font.
                sound = needs(4) && !haveWidth_ && arg(3) == 0;
                if (sound) {
                    glyph_.sideBearing = arg(0);
                    sideBearingY_ = arg(1);
                    glyph_.width = arg(2);
                    current_ = {arg(0), arg(1)};
                    haveWidth_ = true;
                }
                break;
            case 1:  // hstem
            case 3:  // vstem
                sound = needs(2);
                if (sound) {
                    // The top two operands are the stem's edge and width; anything below them is
                    // cleared unused.
                    stem(op == 1, arg(stack_.size() - 2), arg(stack_.size() - 1));
                }
                break;
            case 1202:  // hstem3
            case 1201:  // vstem3
                sound = needs(6);
                if (sound) {
                    // hstem3 and vstem3 declare three stems, each taken from a pair of operands.
                    for (std::size_t i = stack_.size() - 6; i < stack_.size(); i += 2) {
                        stem(op == 1202, arg(i), arg(i + 1));
                    }
                }
                break;
            case 21:  // rmoveto
                sound = needs(2) && moveBy(arg(stack_.size() - 2), arg(stack_.size() - 1));
                break;
            case 22:  // hmoveto
                sound = needs(1) && moveBy(arg(stack_.size() - 1), 0);
                break;
            case 4:  // vmoveto
                sound = needs(1) && moveBy(0, arg(stack_.size() - 1));
                break;
            case 5:  // rlineto
                sound = needs(2) && lineBy(arg(stack_.size() - 2), arg(stack_.size() - 1));
                break;
            case 6:  // hlineto
                sound = needs(1) && lineBy(arg(stack_.size() - 1), 0);
                break;
            case 7:  // vlineto
                sound = needs(1) && lineBy(0, arg(stack_.size() - 1));
                break;
            case 8: {  // rrcurveto
                const std::size_t n = stack_.size();
                sound = needs(6) && curveBy(arg(n - 6), arg(n - 5), arg(n - 4), arg(n - 3), arg(n - 2), arg(n - 1));
                break;
            }
            case 30: {  // vhcurveto
                const std::size_t n = stack_.size();
                sound = needs(4) && curveBy(0, arg(n - 4), arg(n - 3), arg(n - 2), arg(n - 1), 0);
                break;
            }
            case 31: {  // hvcurveto
                const std::size_t n = stack_.size();
                sound = needs(4) && curveBy(arg(n - 4), 0, arg(n - 3), arg(n - 2), 0, arg(n - 1));
                break;
            }
            case 9:  // closepath: the current point stays
                // closepath after a move marks the subpath closed, so the next line or curve needs
                // a moveto first; before any move it has no effect.
                closed_ = moved_;
                break;
            case 1200:  // dotsection
                break;
            case 1233:  // setcurrentpoint
                sound = needs(2);
                if (sound) {
                    current_ = {arg(stack_.size() - 2), arg(stack_.size() - 1)};
                }
                break;
            case 1212: {  // div
                // A zero divisor fails the glyph; otherwise the two operands are replaced by their
                // quotient, which stays on the stack for the next operator.
                sound = needs(2) && stack_.back() != 0;
                if (sound) {
                    const double quotient = stack_[stack_.size() - 2] / stack_.back();
                    stack_.resize(stack_.size() - 2);
                    stack_.push_back(quotient);
                }
                clears = false;
                break;
            }
            case 1216:  // callothersubr
                sound = otherSubr();
                clears = false;
                break;
            case 1217:  // pop: a known other subroutine's result is already on the stack
                // A pop is accepted only while a known other subroutine's result is pending; the
                // value it would return is already on the stack, so nothing moves.
                sound = results_ > 0;
                if (sound) {
                    --results_;
                }
                clears = false;
                break;
            case 10: {  // callsubr
                // A call deeper than maxSubrDepth fails, which also ends a subroutine that calls
                // itself.
                sound = needs(1) && depth < maxSubrDepth;
                if (!sound) {
                    break;
                }
                const double index = stack_.back();
                stack_.pop_back();
                if (index < 0 || index >= double(font_.subrs.size()) || index != std::floor(index) ||
                    !font_.subrs[std::size_t(index)]) {
                    return Outcome::failed;
                }
                // The callee's operators may clear the pending results; taking the larger count
                // afterwards lets a pop still follow the call.
                const int keep = results_;
                const Outcome outcome = execute(*font_.subrs[std::size_t(index)], depth + 1);
                if (outcome != Outcome::returned) {
                    return outcome;
                }
                results_ = std::max(results_, keep);
                clears = false;
                break;
            }
            case 11:  // return
                // A return at the top level has nowhere to go, so it fails the glyph.
                return depth > 0 ? Outcome::returned : Outcome::failed;
            case 14:  // endchar
                // endchar needs a width and no flex still open.
                return haveWidth_ && !flexing_ ? Outcome::ended : Outcome::failed;
            case 1206: {  // seac: asb adx ady bchar achar
                if (!needs(5) || !haveWidth_ || flexing_) {
                    return Outcome::failed;
                }
                const std::size_t n = stack_.size();
                glyph_.accented = true;
                // Stack from the top: achar, bchar, ady, adx, asb. The compact endchar has no asb,
                // so adx is shifted by the glyph's sidebearing less asb; with sidebearing 30, asb
                // 20 and adx 100 it becomes 110.
                glyph_.accent = {arg(n - 4) + glyph_.sideBearing - arg(n - 5), arg(n - 3), arg(n - 2), arg(n - 1)};
                return Outcome::ended;
            }
            default: return Outcome::failed;
            }
            // Before hsbw or sbw, only closepath, dotsection and the operators that keep the stack
            // may run; any other operator there fails.
            if (!sound || (!haveWidth_ && op != 13 && op != 1207 && clears && op != 9 && op != 1200)) {
                return Outcome::failed;
            }
            // Clearing after each operator drops operands it did not use, as a Type 1 rasteriser
            // does.
            if (clears) {
                stack_.clear();
            }
        }
        // A charstring that runs out without endchar or return.
        return Outcome::failed;
    }

    const Font& font_;
    Glyph& glyph_;
    // The Type 1 argument stack, shared across subroutine calls.
    std::vector<double> stack_;
    // How many pops may still follow the last known callothersubr.
    int results_ = 0;
    // The absolute pen, updated by moves, segments and setcurrentpoint.
    Point current_;
    // The y of the sidebearing point, set only by sbw; horizontal stems are shifted by it.
    double sideBearingY_ = 0;
    bool haveWidth_ = false;
    // Whether the current subpath has drawn a segment yet, so that its start is added to the
    // bounds once.
    bool pathOpen_ = false;
    // Whether any move has been made, and so whether a move to the sidebearing point is still
    // needed.
    bool moved_ = false;
    bool closed_ = false;
    bool flexing_ = false;
    Point flexStart_;
    // The pen positions recorded by othersubr 2 during one flex.
    std::vector<Point> flexPoints_;
};

// --- writing the compact font ----------------------------------------------------------

// A Type 2 charstring's operands and operators.
class CharStringWriter {
public:
    // Writes `value` as the reader will take it back; returns that value.
    double number(double value)
    {
        // Whole values within ±32767 take the integer forms; any other value is written as 16.16
        // fixed.
        const double rounded = std::round(value);
        if (std::fabs(value - rounded) < 1e-9 && std::fabs(rounded) <= 32767) {
            const int v = int(rounded);
            if (v >= -107 && v <= 107) {
                out += char(v + 139);
            } else if (v >= 108 && v <= 1131) {
                // 108 to 1131 take two bytes: 200 gives 247 and then 92.
                out += char(((v - 108) >> 8) + 247);
                out += char((v - 108) & 0xFF);
            } else if (v >= -1131 && v <= -108) {
                out += char(((-v - 108) >> 8) + 251);
                out += char((-v - 108) & 0xFF);
            } else {
                // Operator 28 holds a 16-bit integer such as 5000 or -2000.
                out += char(28);
                out += char((v >> 8) & 0xFF);
                out += char(v & 0xFF);
            }
            ++count;
            return rounded;
        }
        // Byte 255 then a 16.16 fixed value: 0.3 becomes lround(19660.8) = 19661, read back as
        // 19661 / 65536, about 0.300003.
        const auto fixed = static_cast<std::int32_t>(std::lround(value * 65536.0));
        out += char(255);
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += char((std::uint32_t(fixed) >> shift) & 0xFF);
        }
        ++count;
        // The value as the reader decodes it, so callers can work out the next delta from where
        // the reader will stand.
        return fixed / 65536.0;
    }

    // Codes from 1200 up are escaped: 1200 + x is written as 12 and then x.
    void op(int code)
    {
        if (code >= 1200) {
            out += char(12);
            out += char(code - 1200);
        } else {
            out += char(code);
        }
        count = 0;
    }

    std::string out;
    std::size_t count = 0;  // operands since the last operator
};

// One bit per stem, horizontal stems first and then vertical, from the high bit of each byte. With
// 3 horizontal and 2 vertical stems, vertical stem 1 is bit 4 and gives 0x08.
std::string hintMask(const std::vector<Stem>& horizontal, const std::vector<Stem>& vertical, const HintSet& set)
{
    // Rounded up to whole bytes: 9 stems need 2 bytes.
    std::string mask((horizontal.size() + vertical.size() + 7) / 8, '\0');
    const auto mark = [&](const std::vector<Stem>& all, const std::set<Stem>& used, std::size_t base) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (used.count(all[i]) > 0) {
                mask[(base + i) / 8] = char(mask[(base + i) / 8] | (0x80 >> ((base + i) % 8)));
            }
        }
    };
    mark(horizontal, set.horizontal, 0);
    mark(vertical, set.vertical, horizontal.size());
    return mask;
}

// Writes a run glyph as a Type 2 charstring: width, stems, an optional first hint mask, the path
// as deltas and then endchar, with seac's accent operands when the glyph is accented.
std::string type2CharString(const Glyph& glyph, double defaultWidth, double nominalWidth)
{
    CharStringWriter w;
    // Type 2 leaves the width out when it equals the default; otherwise it is written once as an
    // extra first operand, as width less the nominal width.
    bool widthPending = glyph.width != defaultWidth;
    const auto width = [&] {
        if (widthPending) {
            w.number(glyph.width - nominalWidth);
            widthPending = false;
        }
    };
    std::set<Stem> allH;
    std::set<Stem> allV;
    for (const HintSet& set : glyph.hintSets) {
        allH.insert(set.horizontal.begin(), set.horizontal.end());
        allV.insert(set.vertical.begin(), set.vertical.end());
    }
    std::vector<Stem> horizontal(allH.begin(), allH.end());
    std::vector<Stem> vertical(allV.begin(), allV.end());
    // Hint masks are needed only when the glyph replaced its hints; otherwise plain hstem and
    // vstem serve.
    const bool masked = glyph.hintSets.size() > 1;
    // A glyph with more stems than the limit is written with no hints at all, and then with no
    // masks either.
    if (horizontal.size() + vertical.size() > maxStems) {
        horizontal.clear();
        vertical.clear();
    }
    // Stems go out in groups of 20 per operator, so 40 operands plus the width stay within the
    // 48-operand stack; the width is written before the first group.
    const auto declare = [&](const std::vector<Stem>& stems, int op) {
        for (std::size_t i = 0; i < stems.size(); i += 20) {
            // Each operator's first stem is from 0, the others from the edge before.
            double edge = 0;
            width();
            for (std::size_t j = i; j < std::min(stems.size(), i + 20); ++j) {
                // Each edge is written as a delta from the edge before as the reader will rebuild
                // it, so rounding is not carried on to later stems.
                const double start = edge + w.number(stems[j].position - edge);
                edge = start + w.number(stems[j].position + stems[j].width - start);
            }
            w.op(op);
        }
    };
    // hstemhm (18) and vstemhm (23) when masks follow, hstem (1) and vstem (3) otherwise.
    declare(horizontal, masked ? 18 : 1);
    declare(vertical, masked ? 23 : 3);
    const bool hinted = !horizontal.empty() || !vertical.empty();
    if (masked && hinted) {
        // The stems in force before the first replacement.
        w.op(19);
        w.out += hintMask(horizontal, vertical, glyph.hintSets[0]);
    }
    Point at;
    // Line and curve operands pile up under one rlineto or rrcurveto until another kind of step or
    // the stack limit writes the operator.
    int batchOp = -1;  // the operator whose operands are pending
    const auto flush = [&] {
        if (batchOp >= 0) {
            w.op(batchOp);
            batchOp = -1;
        }
    };
    for (const PathOp& op : glyph.ops) {
        if (op.kind == PathOp::Kind::hints) {
            if (masked && hinted) {
                flush();
                w.op(19);
                w.out += hintMask(horizontal, vertical, glyph.hintSets[op.hintSet]);
            }
            continue;
        }
        if (op.kind == PathOp::Kind::move) {
            flush();
            width();
            const double dx = op.points[0].x - at.x;
            const double dy = op.points[0].y - at.y;
            // Pure horizontal moves use hmoveto; a move with no x change, even (0, 0), uses
            // vmoveto; the rest use rmoveto.
            if (dy == 0 && dx != 0) {
                // The pen tracks the rounded value the reader will reach, so later deltas make up
                // for rounding.
                at.x += w.number(dx);
                w.op(22);
            } else if (dx == 0) {
                at.y += w.number(dy);
                w.op(4);
            } else {
                at.x += w.number(dx);
                at.y += w.number(dy);
                w.op(21);
            }
            continue;
        }
        if (op.kind == PathOp::Kind::line) {
            const double dx = op.points[0].x - at.x;
            const double dy = op.points[0].y - at.y;
            // A line joins a pending rlineto batch only if its two operands still fit within 48.
            if (batchOp != 5 || w.count + 2 > maxStack) {
                flush();
            }
            // Horizontal and vertical lines get hlineto or vlineto, each with its own operator,
            // unless an rlineto batch is pending, which they then join.
            if (dy == 0 && batchOp != 5) {
                at.x += w.number(dx);
                w.op(6);
            } else if (dx == 0 && batchOp != 5) {
                at.y += w.number(dy);
                w.op(7);
            } else {
                at.x += w.number(dx);
                at.y += w.number(dy);
                batchOp = 5;
            }
            continue;
        }
        // The curve's three deltas from the pen as the exact points give them.
        const double d[6] = {op.points[0].x - at.x,           op.points[0].y - at.y,
                             op.points[1].x - op.points[0].x, op.points[1].y - op.points[0].y,
                             op.points[2].x - op.points[1].x, op.points[2].y - op.points[1].y};
        // A curve joins a pending rrcurveto batch only if its six operands still fit.
        if (batchOp != 8 || w.count + 6 > maxStack) {
            flush();
        }
        // A curve leaving and ending level becomes hvcurveto with four operands (dx1 dx2 dy2 dy3).
        if (batchOp != 8 && d[1] == 0 && d[4] == 0) {
            Point p{at.x + w.number(d[0]), at.y};
            p.x += w.number(d[2]);
            p.y += w.number(d[3]);
            p.y += w.number(d[5]);
            at = p;
            w.op(31);
        } else if (batchOp != 8 && d[0] == 0 && d[5] == 0) {
            Point p{at.x, at.y + w.number(d[1])};
            p.x += w.number(d[2]);
            p.y += w.number(d[3]);
            p.x += w.number(d[4]);
            at = p;
            w.op(30);
        } else {
            // Each delta from the point the reader reaches, so that rounding does not add up.
            Point p1{at.x + w.number(d[0]), at.y + w.number(d[1])};
            // The second and third deltas are taken from the exact points, not from d, less the
            // points the reader reaches.
            Point p2{p1.x + w.number(op.points[1].x - p1.x), p1.y + w.number(op.points[1].y - p1.y)};
            at = {p2.x + w.number(op.points[2].x - p2.x), p2.y + w.number(op.points[2].y - p2.y)};
            batchOp = 8;
        }
    }
    flush();
    // A glyph with no stems and no path still writes its width, just before endchar.
    width();
    // Accented glyphs end with adx ady bchar achar before endchar, as the compact font's seac form
    // takes them.
    if (glyph.accented) {
        for (const double value : glyph.accent) {
            w.number(value);
        }
    }
    w.op(14);
    return w.out;
}

// Writes a DICT operand: whole values within 32 bits take the integer forms, the last being
// operator 29 with four bytes; other values take the packed real form.
void dictNumber(std::string& out, double value)
{
    const double rounded = std::round(value);
    // A value must be exactly whole for the integer forms; 700.5 is written as a real.
    if (value == rounded && std::fabs(value) <= 2147483647.0) {
        const long long v = static_cast<long long>(rounded);
        if (v >= -107 && v <= 107) {
            out += char(v + 139);
        } else if (v >= 108 && v <= 1131) {
            out += char(((v - 108) >> 8) + 247);
            out += char((v - 108) & 0xFF);
        } else if (v >= -1131 && v <= -108) {
            out += char(((-v - 108) >> 8) + 251);
            out += char((-v - 108) & 0xFF);
        } else if (v >= -32768 && v <= 32767) {
            out += char(28);
            out += char((v >> 8) & 0xFF);
            out += char(v & 0xFF);
        } else {
            out += char(29);
            for (int shift = 24; shift >= 0; shift -= 8) {
                out += char((std::uint32_t(v) >> shift) & 0xFF);
            }
        }
        return;
    }
    // The real form packs "%.10g" text into nibbles: digits as themselves, '.' as a, 'E' as b,
    // 'E-' as c, '-' as e and f to end. 0.5 gives nibbles 0 a 5 f, written as 30, 0x0A, 0x5F.
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    std::vector<int> nibbles;
    for (const char* c = text; *c != '\0'; ++c) {
        if (std::isdigit(static_cast<unsigned char>(*c))) {
            nibbles.push_back(*c - '0');
        } else if (*c == '.') {
            nibbles.push_back(0xa);
        } else if (*c == '-') {
            nibbles.push_back(0xe);
        } else if (*c == 'e' || *c == 'E') {
            // An exponent's '+' is dropped; a '-' after it is folded into the c nibble.
            if (c[1] == '-') {
                nibbles.push_back(0xc);
                ++c;
            } else {
                nibbles.push_back(0xb);
                if (c[1] == '+') {
                    ++c;
                }
            }
        }
    }
    // An f nibble always ends the number, and a second one pads the count to a whole byte.
    nibbles.push_back(0xf);
    if (nibbles.size() % 2 != 0) {
        nibbles.push_back(0xf);
    }
    out += char(30);
    for (std::size_t i = 0; i < nibbles.size(); i += 2) {
        out += char(nibbles[i] << 4 | nibbles[i + 1]);
    }
}

// A DICT operator, with two-byte operators given as 1200 + x.
void dictOp(std::string& out, int op)
{
    if (op >= 1200) {
        out += char(12);
        out += char(op - 1200);
    } else {
        out += char(op);
    }
}

// An offset operand of fixed size, so that a DICT's length does not depend on it.
void dictOffset(std::string& out, std::size_t value)
{
    // Always five bytes, so the top DICT's size is the same whatever offsets it holds.
    out += char(29);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += char((value >> shift) & 0xFF);
    }
}

// Writes a CFF INDEX: a 16-bit count, then for a non-empty list the offset size, count + 1 offsets
// from 1, then the data. An empty list is the two count bytes only.
std::string index(const std::vector<std::string>& entries)
{
    std::string out;
    out += char((entries.size() >> 8) & 0xFF);
    out += char(entries.size() & 0xFF);
    if (entries.empty()) {
        return out;
    }
    // Offsets start at 1, so the last offset is 1 plus the data's length.
    std::size_t total = 1;
    for (const std::string& entry : entries) {
        total += entry.size();
    }
    // The offset size is the fewest bytes that hold the last offset: entries of 100 and 200 bytes
    // give 301 and so 2 bytes.
    const int offSize = total <= 0xFF ? 1 : total <= 0xFFFF ? 2 : total <= 0xFFFFFF ? 3 : 4;
    out += char(offSize);
    std::size_t offset = 1;
    const auto put = [&](std::size_t value) {
        for (int i = offSize - 1; i >= 0; --i) {
            out += char((value >> (8 * i)) & 0xFF);
        }
    };
    put(offset);
    for (const std::string& entry : entries) {
        offset += entry.size();
        put(offset);
    }
    for (const std::string& entry : entries) {
        out += entry;
    }
    return out;
}

// CFF names here must be 1 to 127 printable ASCII characters other than space.
bool validName(const std::string& name)
{
    if (name.empty() || name.size() > 127) {
        return false;
    }
    // Where char is signed, bytes from 128 up are negative and fail the test as well.
    return std::all_of(name.begin(), name.end(), [](char c) { return c > 32 && c < 127; });
}

}  // namespace

// Reads the Type 1 program, runs every glyph and writes a bare CFF program: header, Name, Top
// DICT, String and empty Global Subr INDEXes, charset, any encoding, CharStrings and the Private
// DICT. Any glyph or value that cannot be carried over refuses the whole font.
std::optional<Converted> toCompactFont(const std::string& program)
{
    auto font = readFont(program);
    if (!font || !validName(font->name)) {
        return std::nullopt;
    }
    // Glyphs in order: .notdef, those the built-in encoding gives codes (by
    // their first code), then the rest.
    std::map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < font->charStrings.size(); ++i) {
        if (!validName(font->charStrings[i].first)) {
            return std::nullopt;
        }
        byName.emplace(font->charStrings[i].first, i);
    }
    if (byName.count(".notdef") == 0) {
        return std::nullopt;
    }
    // The compact font needs .notdef as glyph 0, so a font without it is refused.
    std::vector<std::size_t> order{byName.at(".notdef")};
    std::vector<bool> placed(font->charStrings.size(), false);
    placed[order[0]] = true;
    std::vector<std::pair<int, std::string>> supplements;
    std::vector<int> firstCodes;
    if (!font->standardEncoding) {
        // The map runs from the lowest code up, so each glyph is placed at its lowest code.
        for (const auto& [code, name] : font->encoding) {
            const auto found = byName.find(name);
            // Codes naming a glyph the font lacks, or naming .notdef, are left out of the
            // encoding.
            if (found == byName.end() || found->second == order[0]) {
                continue;
            }
            // A glyph already placed at a lower code keeps that code as its first, and this code
            // goes to the supplements.
            if (placed[found->second]) {
                supplements.emplace_back(code, name);
            } else {
                placed[found->second] = true;
                order.push_back(found->second);
                firstCodes.push_back(code);
            }
        }
    }
    // Glyphs with no code follow in the font's own order.
    for (std::size_t i = 0; i < font->charStrings.size(); ++i) {
        if (!placed[i]) {
            order.push_back(i);
        }
    }
    // Every glyph run, the accented ones checked for their parts.
    std::vector<Glyph> glyphs(order.size());
    // Counts how many glyphs share each width, to choose the default width.
    std::map<double, std::size_t> widthCounts;
    for (std::size_t g = 0; g < order.size(); ++g) {
        CharStringRun run(*font, glyphs[g]);
        if (!run.run(font->charStrings[order[g]].second)) {
            return std::nullopt;
        }
        ++widthCounts[glyphs[g].width];
    }
    Converted converted;
    // seac codes are StandardEncoding codes whatever the font's own encoding, so its names find
    // the base and accent glyphs.
    const auto& standard = *SimpleFontEncoding::named("StandardEncoding");
    std::map<std::string, std::size_t> glyphOfName;
    for (std::size_t g = 0; g < order.size(); ++g) {
        glyphOfName[font->charStrings[order[g]].first] = g;
    }
    for (std::size_t g = 0; g < order.size(); ++g) {
        Glyph& glyph = glyphs[g];
        if (glyph.accented) {
            // For seac, base and accent must be whole codes from 0 to 255 naming glyphs the font
            // has, not .notdef, and neither may itself be accented. The seac glyph must draw no
            // path of its own.
            const double base = glyph.accent[2];
            const double accent = glyph.accent[3];
            if (base < 0 || base > 255 || accent < 0 || accent > 255 || base != std::floor(base) ||
                accent != std::floor(accent)) {
                return std::nullopt;
            }
            const auto baseGlyph = glyphOfName.find(standard[std::size_t(base)]);
            const auto accentGlyph = glyphOfName.find(standard[std::size_t(accent)]);
            if (standard[std::size_t(base)] == ".notdef" || standard[std::size_t(accent)] == ".notdef" ||
                baseGlyph == glyphOfName.end() || accentGlyph == glyphOfName.end() ||
                glyphs[baseGlyph->second].accented || glyphs[accentGlyph->second].accented || !glyph.ops.empty()) {
                return std::nullopt;
            }
            // The bounds are the base's box joined with the accent's box moved by adx and ady; an
            // accent with nothing drawn adds nothing.
            GlyphBounds bounds = glyphs[baseGlyph->second].bounds;
            GlyphBounds moved = glyphs[accentGlyph->second].bounds;
            if (moved.drawn) {
                moved.xMin += glyph.accent[0];
                moved.xMax += glyph.accent[0];
                moved.yMin += glyph.accent[1];
                moved.yMax += glyph.accent[1];
                if (!bounds.drawn) {
                    bounds = moved;
                } else {
                    bounds.xMin = std::min(bounds.xMin, moved.xMin);
                    bounds.yMin = std::min(bounds.yMin, moved.yMin);
                    bounds.xMax = std::max(bounds.xMax, moved.xMax);
                    bounds.yMax = std::max(bounds.yMax, moved.yMax);
                }
            }
            glyph.bounds = bounds;
        }
        converted.glyphNames.push_back(font->charStrings[order[g]].first);
        converted.bounds.push_back(glyph.bounds);
    }
    double defaultWidth = 0;
    // The default width is the most common whole width; on a tie the smallest wins, as the map
    // runs upward and only a larger count replaces it. With no whole width it stays 0.
    std::size_t most = 0;
    for (const auto& [width, count] : widthCounts) {
        if (count > most && width == std::floor(width)) {
            most = count;
            defaultWidth = width;
        }
    }
    // With the nominal width equal to the default, a glyph's width operand is its difference from
    // the most common width.
    const double nominalWidth = defaultWidth;
    std::vector<std::string> charStrings;
    for (const Glyph& glyph : glyphs) {
        charStrings.push_back(type2CharString(glyph, defaultWidth, nominalWidth));
    }
    // Strings: the standard ones by SID, the font's own after them.
    std::vector<std::string> strings;
    std::map<std::string, int> ownSIDs;
    // A standard name takes its SID from the table; any other name gets the next SID from 391 up,
    // once per name, and is added to the String INDEX.
    const auto sid = [&](const std::string& name) {
        const auto found = standardSIDs().find(name);
        if (found != standardSIDs().end()) {
            return found->second;
        }
        const auto own = ownSIDs.emplace(name, 391 + int(strings.size()));
        if (own.second) {
            strings.push_back(name);
        }
        return own.first->second;
    };
    // Format 0: a zero byte, then a two-byte SID for each glyph after .notdef, in glyph order.
    std::string charset(1, '\0');
    for (std::size_t g = 1; g < order.size(); ++g) {
        const int id = sid(converted.glyphNames[g]);
        charset += char(id >> 8);
        charset += char(id & 0xFF);
    }
    // Format 0, and an empty encoding with StandardEncoding, in which case the top DICT leaves the
    // Encoding offset out and the compact font's default applies.
    std::string encoding;
    if (!font->standardEncoding) {
        // The code count and the supplement count each take one byte.
        if (firstCodes.size() > 255 || supplements.size() > 255) {
            return std::nullopt;
        }
        // The high bit flags supplements; then comes one code per glyph from glyph 1 on, as the
        // glyph order put the encoded glyphs first in the order of their first codes.
        encoding += char(supplements.empty() ? 0 : 0x80);
        encoding += char(firstCodes.size());
        for (const int code : firstCodes) {
            encoding += char(code);
        }
        if (!supplements.empty()) {
            encoding += char(supplements.size());
            for (const auto& [code, name] : supplements) {
                const int id = sid(name);
                encoding += char(code);
                encoding += char(id >> 8);
                encoding += char(id & 0xFF);
            }
        }
    }
    // Keeps SIDs within two bytes: 391 + 64000 = 64391.
    if (strings.size() > 64000) {
        return std::nullopt;
    }
    std::string privateDict;
    // Arrays marked as deltas are written as each value less the one before: BlueValues [-15 0 700
    // 715] gives -15 15 700 15.
    for (const PrivateKey& key : privateKeys) {
        const auto found = font->privateValues.find(key.name);
        if (found == font->privateValues.end() || found->second.empty()) {
            continue;
        }
        const std::vector<double>& values = found->second;
        if (key.deltas) {
            double previous = 0;
            for (const double value : values) {
                dictNumber(privateDict, value - previous);
                previous = value;
            }
        } else {
            dictNumber(privateDict, values[0]);
        }
        dictOp(privateDict, key.op);
    }
    // ForceBold is 12 14, with 1 for true; false is left out.
    if (font->forceBold) {
        dictNumber(privateDict, 1);
        dictOp(privateDict, 1214);
    }
    // defaultWidthX (20) and nominalWidthX (21) are always written.
    dictNumber(privateDict, defaultWidth);
    dictOp(privateDict, 20);
    dictNumber(privateDict, nominalWidth);
    dictOp(privateDict, 21);

    // Built once; its size fixes where the Private DICT starts.
    const std::string charStringsIndex = index(charStrings);
    const auto topDict = [&](std::size_t charsetAt, std::size_t encodingAt, std::size_t charStringsAt,
                             std::size_t privateAt) {
        std::string dict;
        // The FontMatrix is written only when it differs from the default one.
        const std::array<double, 6> defaultMatrix{0.001, 0, 0, 0.001, 0, 0};
        if (font->matrix != defaultMatrix) {
            for (const double value : font->matrix) {
                dictNumber(dict, value);
            }
            dictOp(dict, 1207);
        }
        for (const double value : font->bbox) {
            dictNumber(dict, value);
        }
        dictOp(dict, 5);
        dictOffset(dict, charsetAt);
        dictOp(dict, 15);
        // The Encoding offset is written only for a font's own encoding.
        if (!encoding.empty()) {
            dictOffset(dict, encodingAt);
            dictOp(dict, 16);
        }
        dictOffset(dict, charStringsAt);
        dictOp(dict, 17);
        // The Private operator takes the DICT's size and then its offset, both in the fixed
        // five-byte form.
        dictOffset(dict, privateDict.size());
        dictOffset(dict, privateAt);
        dictOp(dict, 18);
        return dict;
    };
    // CFF version 1.0, a 4-byte header and 4-byte absolute offsets.
    const std::string header{1, 0, 4, 4};
    const std::string nameIndex = index({font->name});
    const std::string stringIndex = index(strings);
    const std::string globalSubrs = index({});
    // With zero offsets the top DICT has the same size as the final one, as every offset takes
    // five bytes, so this size sets where the charset starts.
    const std::size_t topSize = index({topDict(0, 0, 0, 0)}).size();
    // The sections follow each other in this order, with no gaps, so each offset is the sum of the
    // sizes before it.
    const std::size_t charsetAt = header.size() + nameIndex.size() + topSize + stringIndex.size() + globalSubrs.size();
    const std::size_t encodingAt = charsetAt + charset.size();
    const std::size_t charStringsAt = encodingAt + encoding.size();
    const std::size_t privateAt = charStringsAt + charStringsIndex.size();
    // The Top DICT is built again with the real offsets; it keeps the same size, so the offsets
    // worked out from it still hold.
    converted.compactFont = header + nameIndex + index({topDict(charsetAt, encodingAt, charStringsAt, privateAt)}) +
                            stringIndex + globalSubrs + charset + encoding + charStringsIndex + privateDict;
    return converted;
}

}  // namespace Platform::Type1FontProgram
