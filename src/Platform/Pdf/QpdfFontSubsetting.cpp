// Embedded TrueType and CFF fonts cut down to the glyphs a document draws,
// through HarfBuzz's subsetter: with the glyph ids kept, or, for the CFF
// programs of simple fonts, which find their glyphs by name, renumbered.
#include "Platform/Pdf/QpdfFontSubsetting.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <hb-subset.h>
#include <hb.h>
#include <iconv.h>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "Platform/Pdf/CompactFontFormat.h"
#include "Platform/Pdf/QpdfCappedBuffer.h"
#include "Platform/Pdf/QpdfStreamPacking.h"
#include "Platform/Pdf/SimpleFontEncoding.h"
#include "Platform/Pdf/Type1FontProgram.h"

namespace Platform::QpdfFontSubsetting {

namespace {

using Handle = QPDFObjectHandle;

// A simple font's /Differences: code → glyph name (without its slash).
// Nothing for an array that is not codes followed by names within 0…255.
std::optional<std::map<std::uint32_t, std::string>> encodingDifferences(Handle encoding)
{
    std::map<std::uint32_t, std::string> differences;
    Handle entries = encoding.isDictionary() ? encoding.getKey("/Differences") : Handle::newNull();
    if (entries.isArray()) {
        long long code = -1;
        for (Handle& entry : entries.getArrayAsVector()) {
            if (entry.isInteger()) {
                code = entry.getIntValue();
            } else if (entry.isName() && code >= 0 && code < 256) {
                differences[std::uint32_t(code++)] = entry.getName().substr(1);
            } else {
                return std::nullopt;
            }
        }
    } else if (!entries.isNull()) {
        return std::nullopt;
    }
    return differences;
}

// Content streams inflating beyond this are not read: the fonts they may
// show stay whole.
constexpr std::size_t maxContentBytes = std::size_t(64) << 20;
// A font program larger than this decoded is left as it is.
constexpr std::size_t maxFontBytes = std::size_t(64) << 20;
// Content streams read at most (a form drawn with many fonts is read once
// per font it inherits); past it every font stays whole.
constexpr std::size_t maxWalks = 100000;
// Forms drawing forms deeper than this leave every font whole.
constexpr int maxDepth = 32;

// The font text is shown with at a point of a content stream.
struct FontSelection {
    enum class Kind {
        none,       // none selected yet: showing text depends on where the content is drawn from
        known,      // an indirect font dictionary
        untracked,  // a direct font dictionary, whose programs are never subset
    };
    Kind kind = Kind::none;
    QPDFObjGen font;

    bool operator<(const FontSelection& other) const { return std::tie(kind, font) < std::tie(other.kind, other.font); }
};

// Fonts sharing one program beyond this leave it whole, and past this many
// fonts leading to programs to subset, every font stays whole: the codes of
// each are held while the content is read.
constexpr std::size_t maxFontsPerProgram = 1000;
constexpr std::size_t maxFontsSubset = 10000;

bool isSet(const std::atomic<bool>* stopped)
{
    return stopped != nullptr && stopped->load(std::memory_order_relaxed);
}

// The codes a font is shown with (one or two bytes each): a sorted list
// while they are few, a bitmap of every two-byte code once they are many.
class CodeSet {
public:
    void insert(std::uint32_t code)
    {
        code &= 0xffff;
        if (!bits_.empty()) {
            bits_[code / 64] |= std::uint64_t(1) << (code % 64);
            return;
        }
        const auto at = std::lower_bound(list_.begin(), list_.end(), code);
        if (at != list_.end() && *at == code) {
            return;
        }
        if (list_.size() < listLimit) {
            list_.insert(at, std::uint16_t(code));
            return;
        }
        bits_.assign(65536 / 64, 0);
        for (std::uint16_t listed : list_) {
            bits_[listed / 64] |= std::uint64_t(1) << (listed % 64);
        }
        list_ = {};
        insert(code);
    }

    bool contains(std::uint32_t code) const
    {
        if (code > 0xffff) {
            return false;
        }
        if (!bits_.empty()) {
            return (bits_[code / 64] >> (code % 64) & 1) != 0;
        }
        return std::binary_search(list_.begin(), list_.end(), std::uint16_t(code));
    }

    // Every code, in ascending order, until `visit` answers false.
    template <typename Visit>
    bool forEach(Visit visit) const
    {
        if (bits_.empty()) {
            for (std::uint16_t code : list_) {
                if (!visit(std::uint32_t(code))) {
                    return false;
                }
            }
            return true;
        }
        for (std::uint32_t code = 0; code < 65536; ++code) {
            if (contains(code) && !visit(code)) {
                return false;
            }
        }
        return true;
    }

private:
    static constexpr std::size_t listLimit = 512;
    std::vector<std::uint16_t> list_;
    std::vector<std::uint64_t> bits_;
};

// The codes a font dictionary is shown with.
struct FontUse {
    int codeBytes = 1;  // 2 for a Type0 font with an identity CMap
    CodeSet codes;
};

// What the document's content shows with each font.
class GlyphUseFinder {
public:
    GlyphUseFinder(QPDF& document, const std::atomic<bool>* stopped) : document_(document), stopped_(stopped) {}

    // The fonts whose codes are kept: those leading to a program to subset.
    std::set<QPDFObjGen> followed;

    // False when fonts cannot be told apart from what the content shows
    // (text shown without a font, a font name that resolves to nothing,
    // content too deep or too much) or a stop was asked for.
    bool find();

    std::map<QPDFObjGen, FontUse> uses;  // every followed font met in the resources of content read
    std::set<QPDFObjGen> leftWhole;      // font dictionaries whose programs stay whole

    bool isStopped() const { return isSet(stopped_); }
    const std::atomic<bool>* stopToken() const { return stopped_; }
    void abandon() { abandoned_ = true; }
    bool abandoned() const { return abandoned_; }

    FontSelection select(Handle resources, const std::string& name);
    void record(const FontSelection& selection, const std::string& shown);

private:
    struct PendingForm {
        Handle form;
        FontSelection font;
    };

    // Reads content drawn with its own /Resources, or with `fallback` where
    // it has none (a page's, or those of what draws it).
    void walk(Handle content, QPDFPageObjectHelper* page, Handle fallback, FontSelection initial, int depth);
    void walkResources(Handle resources, int depth);
    void registerFont(Handle font);
    void leaveFontsWhole(Handle resources);
    void walkAppearances(Handle annotation);

    QPDF& document_;
    const std::atomic<bool>* stopped_;
    bool abandoned_ = false;
    std::size_t walks_ = 0;
    std::set<std::tuple<QPDFObjGen, QPDFObjGen, FontSelection>> walked_;
    std::set<QPDFObjGen> walkedStreams_;
    std::set<QPDFObjGen> walkedResources_;
};

// Follows one content stream: the font selected (saved and restored with the
// graphics state), the strings shown, the forms drawn.
class TextShowCollector : public Handle::ParserCallbacks {
public:
    TextShowCollector(GlyphUseFinder& finder, Handle resources, FontSelection initial)
        : finder_(finder), resources_(resources), current_(initial)
    {
    }

    std::vector<std::pair<Handle, FontSelection>> forms;
    bool stopped = false;

    void handleObject(Handle object) override
    {
        if (finder_.isStopped() || finder_.abandoned()) {
            stopped = true;
            terminateParsing();
        }
        if (!object.isOperator()) {
            operands_.push_back(object);
            return;
        }
        const std::string name = object.getOperatorValue();
        if (name == "q") {
            saved_.push_back(current_);
        } else if (name == "Q") {
            if (!saved_.empty()) {
                current_ = saved_.back();
                saved_.pop_back();
            }
        } else if (name == "Tf") {
            if (operands_.size() == 2 && operands_[0].isName()) {
                current_ = finder_.select(resources_, operands_[0].getName());
            } else {
                finder_.abandon();
            }
        } else if (name == "Tj" || name == "'" || name == "\"") {
            if (!operands_.empty() && operands_.back().isString()) {
                finder_.record(current_, operands_.back().getStringValue());
            }
        } else if (name == "TJ") {
            if (!operands_.empty() && operands_.back().isArray()) {
                for (Handle& item : operands_.back().getArrayAsVector()) {
                    if (item.isString()) {
                        finder_.record(current_, item.getStringValue());
                    }
                }
            }
        } else if (name == "Do") {
            if (!operands_.empty() && operands_.back().isName()) {
                Handle xobjects = resources_.isDictionary() ? resources_.getKey("/XObject") : Handle::newNull();
                Handle form = xobjects.isDictionary() ? xobjects.getKey(operands_.back().getName()) : Handle::newNull();
                if (form.isStream() && form.getDict().getKey("/Subtype").isNameAndEquals("/Form")) {
                    forms.emplace_back(form, current_);
                }
            }
        }
        operands_.clear();
    }

    void handleEOF() override {}

private:
    GlyphUseFinder& finder_;
    Handle resources_;
    FontSelection current_;
    std::vector<FontSelection> saved_;
    std::vector<Handle> operands_;
};

// The /Resources of a stream (or of a Type 3 font's dictionary), or the
// fallback where it has none.
Handle ownResourcesOr(Handle object, Handle fallback)
{
    Handle resources = (object.isStream() ? object.getDict() : object).getKey("/Resources");
    return resources.isDictionary() ? resources : fallback;
}

std::vector<Handle> dictionaryValues(Handle dictionary)
{
    std::vector<Handle> values;
    if (dictionary.isDictionary()) {
        for (const std::string& key : dictionary.getKeys()) {
            values.push_back(dictionary.getKey(key));
        }
    }
    return values;
}

bool GlyphUseFinder::find()
{
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(document_).getAllPages()) {
        Handle resources = page.getAttribute("/Resources", false);
        walk(page.getObjectHandle().getKey("/Contents"), &page, resources, {}, 0);
        Handle annotations = page.getObjectHandle().getKey("/Annots");
        if (annotations.isArray()) {
            for (Handle& annotation : annotations.getArrayAsVector()) {
                walkAppearances(annotation);
            }
        }
        if (abandoned_ || isStopped()) {
            return false;
        }
    }
    // Forms and patterns no page content reaches (an icon of a widget's
    // appearance, a field that is on no page): read on their own, where
    // text shown without selecting a font first leaves every font whole.
    for (Handle& object : QpdfStreamPacking::reachableObjects(document_)) {
        if (abandoned_ || isStopped()) {
            return false;
        }
        if (!object.isStream() || walkedStreams_.count(object.getObjGen()) > 0) {
            continue;
        }
        Handle dictionary = object.getDict();
        if (dictionary.getKey("/Subtype").isNameAndEquals("/Form") || dictionary.getKey("/PatternType").isInteger()) {
            walk(object, nullptr, Handle::newDictionary(), {}, 0);
        }
    }
    return !abandoned_ && !isStopped();
}

void GlyphUseFinder::walkAppearances(Handle annotation)
{
    if (!annotation.isDictionary()) {
        return;
    }
    Handle appearances = annotation.getKey("/AP");
    for (Handle& state : dictionaryValues(appearances)) {
        std::vector<Handle> streams = state.isStream() ? std::vector<Handle>{state} : dictionaryValues(state);
        for (Handle& stream : streams) {
            if (stream.isStream()) {
                walk(stream, nullptr, Handle::newDictionary(), {}, 0);
            }
        }
    }
}

void GlyphUseFinder::walk(Handle content, QPDFPageObjectHelper* page, Handle fallback, FontSelection initial, int depth)
{
    if (abandoned_ || isStopped()) {
        return;
    }
    if (depth > maxDepth || ++walks_ > maxWalks) {
        abandon();
        return;
    }
    Handle resources = content.isStream() ? ownResourcesOr(content, fallback) : fallback;
    if (content.isStream()) {
        walkedStreams_.insert(content.getObjGen());
        // The same content with the same resources and font shows the same;
        // direct resources it does not hold itself cannot be told apart.
        const bool ownResources = content.getDict().getKey("/Resources").isDictionary();
        if (ownResources || resources.isIndirect()) {
            const QPDFObjGen resourcesId = resources.isIndirect() ? resources.getObjGen() : content.getObjGen();
            if (!walked_.insert({content.getObjGen(), resourcesId, initial}).second) {
                return;
            }
        }
    }
    walkResources(resources, depth);
    const std::vector<Handle> streams = content.isArray()  ? content.getArrayAsVector()
                                        : content.isNull() ? std::vector<Handle>{}
                                                           : std::vector<Handle>{content};
    TextShowCollector collector(*this, resources, initial);
    bool failed = false;
    if (!streams.empty()) {
        const std::size_t warnings = document_.numWarnings();
        try {
            if (!inflatesWithin(streams, maxContentBytes)) {
                failed = true;
            } else if (page != nullptr) {
                page->parseContents(&collector);
            } else {
                content.parseAsContents(&collector);
            }
        } catch (const std::exception&) {
            failed = true;
        }
        // libqpdf warns where it skips what it cannot read and goes on.
        failed = failed || document_.numWarnings() != warnings;
    }
    if (collector.stopped) {
        return;
    }
    if (failed) {
        // What it shows is unknown: every font it can select stays whole,
        // and so does the one it inherits. The forms it may draw are read
        // as drawn without a font.
        leaveFontsWhole(resources);
        if (initial.kind == FontSelection::Kind::known) {
            leftWhole.insert(initial.font);
        }
        Handle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : Handle::newNull();
        for (Handle& form : dictionaryValues(xobjects)) {
            if (form.isStream() && form.getDict().getKey("/Subtype").isNameAndEquals("/Form")) {
                walk(form, nullptr, resources, {}, depth + 1);
            }
        }
        return;
    }
    std::set<std::pair<QPDFObjGen, FontSelection>> drawn;
    for (auto& [form, font] : collector.forms) {
        if (drawn.insert({form.getObjGen(), font}).second) {
            walk(form, nullptr, resources, font, depth + 1);
        }
    }
}

// Registers the fonts of a resource dictionary and reads the content that
// draws through it without a Do: tiling patterns, Type 3 glyphs and soft
// mask groups, each starting without a font.
void GlyphUseFinder::walkResources(Handle resources, int depth)
{
    if (!resources.isDictionary() ||
        (resources.isIndirect() && !walkedResources_.insert(resources.getObjGen()).second)) {
        return;
    }
    for (Handle& font : dictionaryValues(resources.getKey("/Font"))) {
        registerFont(font);
        if (font.isDictionary() && font.getKey("/Subtype").isNameAndEquals("/Type3")) {
            for (Handle& procedure : dictionaryValues(font.getKey("/CharProcs"))) {
                if (procedure.isStream()) {
                    walk(procedure, nullptr, ownResourcesOr(font, resources), {}, depth + 1);
                }
            }
        }
    }
    for (Handle& pattern : dictionaryValues(resources.getKey("/Pattern"))) {
        if (pattern.isStream() && pattern.getDict().getKey("/PatternType").isInteger()) {
            walk(pattern, nullptr, resources, {}, depth + 1);
        }
    }
    for (Handle& state : dictionaryValues(resources.getKey("/ExtGState"))) {
        if (!state.isDictionary()) {
            continue;
        }
        // A font set through the graphics state is not followed.
        Handle font = state.getKey("/Font");
        if (font.isArray() && font.getArrayNItems() > 0) {
            Handle dictionary = font.getArrayItem(0);
            if (dictionary.isIndirect()) {
                leftWhole.insert(dictionary.getObjGen());
            }
        }
        Handle mask = state.getKey("/SMask");
        Handle group = mask.isDictionary() ? mask.getKey("/G") : Handle::newNull();
        if (group.isStream()) {
            walk(group, nullptr, resources, {}, depth + 1);
        }
    }
}

void GlyphUseFinder::registerFont(Handle font)
{
    if (!font.isDictionary() || !font.isIndirect() || followed.count(font.getObjGen()) == 0) {
        return;
    }
    const auto [entry, added] = uses.try_emplace(font.getObjGen());
    if (!added) {
        return;
    }
    if (font.getKey("/Subtype").isNameAndEquals("/Type0")) {
        Handle encoding = font.getKey("/Encoding");
        if (encoding.isNameAndEquals("/Identity-H") || encoding.isNameAndEquals("/Identity-V")) {
            entry->second.codeBytes = 2;
        } else {
            leftWhole.insert(font.getObjGen());
        }
    }
}

void GlyphUseFinder::leaveFontsWhole(Handle resources)
{
    if (!resources.isDictionary()) {
        return;
    }
    for (Handle& font : dictionaryValues(resources.getKey("/Font"))) {
        registerFont(font);
        if (font.isIndirect()) {
            leftWhole.insert(font.getObjGen());
        }
    }
}

FontSelection GlyphUseFinder::select(Handle resources, const std::string& name)
{
    Handle fonts = resources.isDictionary() ? resources.getKey("/Font") : Handle::newNull();
    Handle font = fonts.isDictionary() ? fonts.getKey(name) : Handle::newNull();
    if (!font.isDictionary()) {
        // A viewer may look the name up elsewhere.
        abandon();
        return {};
    }
    if (!font.isIndirect()) {
        return {FontSelection::Kind::untracked, {}};
    }
    registerFont(font);
    return {FontSelection::Kind::known, font.getObjGen()};
}

void GlyphUseFinder::record(const FontSelection& selection, const std::string& shown)
{
    if (shown.empty() || selection.kind == FontSelection::Kind::untracked) {
        return;
    }
    if (selection.kind == FontSelection::Kind::none) {
        abandon();
        return;
    }
    const auto found = uses.find(selection.font);
    if (found == uses.end()) {
        return;  // a font whose programs are not subset
    }
    FontUse& use = found->second;
    if (use.codeBytes == 1) {
        for (char byte : shown) {
            use.codes.insert(static_cast<unsigned char>(byte));
        }
    } else if (shown.size() % 2 != 0) {
        leftWhole.insert(selection.font);
    } else {
        for (std::size_t i = 0; i < shown.size(); i += 2) {
            use.codes.insert(static_cast<unsigned char>(shown[i]) << 8 | static_cast<unsigned char>(shown[i + 1]));
        }
    }
}

// --- font programs ---------------------------------------------------------------

// The kinds of font program: those subset here, and the others.
enum class ProgramKind {
    trueType,     // /FontFile2, or an OpenType program (/FontFile3) with TrueType outlines
    cidKeyedCFF,  // a bare CFF program of a CID font (/FontFile3 of /CIDFontType0C)
    simpleCFF,    // a bare CFF program of a simple font (/FontFile3 of /Type1C), its glyphs found by name
    type1,        // a Type 1 program (/FontFile), rewritten as a bare CFF program and subset as one
    other,
};

// An embedded program and the font dictionaries that draw with it.
struct Program {
    Handle stream;
    ProgramKind kind = ProgramKind::other;
    bool subsettable = true;     // of a kind subset here, every user of which is followed
    std::set<QPDFObjGen> fonts;  // Type0 and simple fonts that lead to it
};

// The programs a font's descriptor names, with their kinds.
std::vector<std::pair<Handle, ProgramKind>> descriptorPrograms(Handle font)
{
    std::vector<std::pair<Handle, ProgramKind>> programs;
    Handle descriptor = font.getKey("/FontDescriptor");
    if (!descriptor.isDictionary()) {
        return programs;
    }
    for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
        Handle program = descriptor.getKey(key);
        if (program.isStream()) {
            Handle subtype = program.getDict().getKey("/Subtype");
            const bool fontFile3 = std::string(key) == "/FontFile3";
            ProgramKind kind = ProgramKind::other;
            if (std::string(key) == "/FontFile") {
                kind = ProgramKind::type1;
            } else if (std::string(key) == "/FontFile2" || (fontFile3 && subtype.isNameAndEquals("/OpenType"))) {
                kind = ProgramKind::trueType;
            } else if (fontFile3 && subtype.isNameAndEquals("/CIDFontType0C")) {
                kind = ProgramKind::cidKeyedCFF;
            } else if (fontFile3 && subtype.isNameAndEquals("/Type1C")) {
                kind = ProgramKind::simpleCFF;
            }
            programs.emplace_back(program, kind);
        }
    }
    return programs;
}

// The programs a font draws with: its descriptor's, and those of its
// descendants' descriptors. A Type 0 font has one level of descendants: one
// that has descendants of its own (itself, or a font leading back to it) is
// damage, and `looped` is set.
std::vector<std::pair<Handle, ProgramKind>> programsOf(Handle font, bool& looped)
{
    std::vector<std::pair<Handle, ProgramKind>> programs;
    Handle descendants = font.getKey("/DescendantFonts");
    if (descendants.isArray()) {
        for (Handle& descendant : descendants.getArrayAsVector()) {
            if (!descendant.isDictionary()) {
                continue;
            }
            if (descendant.hasKey("/DescendantFonts")) {
                looped = true;
                continue;
            }
            for (auto& program : descriptorPrograms(descendant)) {
                programs.push_back(program);
            }
        }
    }
    for (auto& program : descriptorPrograms(font)) {
        programs.push_back(program);
    }
    return programs;
}

bool isCIDFont(Handle font)
{
    Handle subtype = font.getKey("/Subtype");
    return subtype.isNameAndEquals("/CIDFontType0") || subtype.isNameAndEquals("/CIDFontType2");
}

// Every font program of the document with the fonts that draw with it.
// Fonts a form field may draw new text with (those of a /DR, those of the
// appearances of a field or annotation with a /DA) are marked whole.
std::map<QPDFObjGen, Program> findPrograms(QPDF& document, std::set<QPDFObjGen>& leftWhole)
{
    std::map<QPDFObjGen, Program> programs;
    const auto leaveWholeFontsOf = [&](Handle resources) {
        Handle fonts = resources.isDictionary() ? resources.getKey("/Font") : Handle::newNull();
        for (Handle& font : dictionaryValues(fonts)) {
            if (font.isIndirect()) {
                leftWhole.insert(font.getObjGen());
            }
        }
    };
    const auto note = [&](Handle dictionary) {
        if (dictionary.hasKey("/DR")) {
            leaveWholeFontsOf(dictionary.getKey("/DR"));
        }
        if (dictionary.hasKey("/DA")) {
            for (Handle& state : dictionaryValues(dictionary.getKey("/AP"))) {
                std::vector<Handle> streams = state.isStream() ? std::vector<Handle>{state} : dictionaryValues(state);
                for (Handle& stream : streams) {
                    if (stream.isStream()) {
                        leaveWholeFontsOf(stream.getDict().getKey("/Resources"));
                    }
                }
            }
        }
        const bool leadsToPrograms =
            dictionary.hasKey("/DescendantFonts") || (dictionary.hasKey("/FontDescriptor") && !isCIDFont(dictionary));
        if (!leadsToPrograms) {
            return;
        }
        bool looped = false;
        const auto drawnWith = programsOf(dictionary, looped);
        if (looped && dictionary.isIndirect()) {
            leftWhole.insert(dictionary.getObjGen());
        }
        for (auto& [stream, kind] : drawnWith) {
            Program& program = programs.try_emplace(stream.getObjGen(), Program{stream, kind, true, {}}).first->second;
            program.subsettable = program.subsettable && kind != ProgramKind::other && program.kind == kind &&
                                  dictionary.isIndirect() && !looped;
            if (dictionary.isIndirect()) {
                program.fonts.insert(dictionary.getObjGen());
            }
        }
    };
    for (Handle& object : QpdfStreamPacking::reachableObjects(document)) {
        // The object and the direct dictionaries and arrays inside it.
        std::vector<Handle> pending{object.isStream() ? object.getDict() : object};
        while (!pending.empty()) {
            Handle item = pending.back();
            pending.pop_back();
            if (item.isDictionary()) {
                note(item);
                for (Handle& value : dictionaryValues(item)) {
                    if (!value.isIndirect()) {
                        pending.push_back(value);
                    }
                }
            } else if (item.isArray()) {
                for (Handle& value : item.getArrayAsVector()) {
                    if (!value.isIndirect()) {
                        pending.push_back(value);
                    }
                }
            }
        }
    }
    return programs;
}

// --- glyphs a font's codes reach ---------------------------------------------------

using Blob = std::unique_ptr<hb_blob_t, decltype(&hb_blob_destroy)>;
using Face = std::unique_ptr<hb_face_t, decltype(&hb_face_destroy)>;
using Font = std::unique_ptr<hb_font_t, decltype(&hb_font_destroy)>;

std::uint32_t readBig(const std::string& data, std::size_t at, int bytes, bool& damaged)
{
    if (at + bytes > data.size()) {
        damaged = true;
        return 0;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = value << 8 | static_cast<unsigned char>(data[at + i]);
    }
    return value;
}

// A font's character maps, every subtable of them, read from its cmap table.
// Each subtable is read once, however many encoding records name it, and
// looked up as its format intends: by binary search over segments and
// groups, which are checked to be in order when the table is read.
class CharacterMaps {
public:
    // Which subtables a viewer looks codes up in: by Unicode code point
    // (platform 0, or Windows' Unicode encodings), the Windows symbol
    // encoding's, the Mac's Roman one's, or another.
    enum class Kind { unicode, symbol, macRoman, other };

    // Distinct subtables beyond this leave the font whole (fonts hold a
    // handful).
    static constexpr std::size_t maxSubtables = 16;

    // Nothing when a subtable is of a format not read here or damaged, or
    // when there are too many of them.
    static std::optional<CharacterMaps> read(hb_face_t* face)
    {
        Blob blob(hb_face_reference_table(face, HB_TAG('c', 'm', 'a', 'p')), hb_blob_destroy);
        unsigned int length = 0;
        const char* bytes = hb_blob_get_data(blob.get(), &length);
        CharacterMaps maps;
        maps.table_.assign(bytes == nullptr ? "" : bytes, length);
        bool damaged = false;
        const std::uint32_t count = readBig(maps.table_, 2, 2, damaged);
        for (std::uint32_t i = 0; i < count && !damaged; ++i) {
            const std::uint32_t platform = readBig(maps.table_, 4 + 8 * i, 2, damaged);
            const std::uint32_t encoding = readBig(maps.table_, 4 + 8 * i + 2, 2, damaged);
            const std::uint32_t offset = readBig(maps.table_, 4 + 8 * i + 4, 4, damaged);
            const std::uint32_t format = readBig(maps.table_, offset, 2, damaged);
            if (format == 14) {
                continue;  // variation sequences: never reached from a code
            }
            if (format != 0 && format != 4 && format != 6 && format != 12 && format != 13) {
                return std::nullopt;
            }
            const Kind kind = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)) ? Kind::unicode
                              : platform == 3 && encoding == 0                                      ? Kind::symbol
                              : platform == 1 && encoding == 0                                      ? Kind::macRoman
                                                                                                    : Kind::other;
            const auto known = std::find_if(maps.subtables_.begin(), maps.subtables_.end(),
                                            [&](const Subtable& subtable) { return subtable.offset == offset; });
            if (known != maps.subtables_.end()) {
                known->kinds |= 1u << unsigned(kind);
                continue;
            }
            if (maps.subtables_.size() == maxSubtables || !maps.inOrder(offset, format)) {
                return std::nullopt;
            }
            maps.subtables_.push_back({offset, format, 1u << unsigned(kind)});
        }
        if (damaged || maps.subtables_.empty()) {
            return std::nullopt;
        }
        return maps;
    }

    bool has(Kind kind) const
    {
        for (const Subtable& subtable : subtables_) {
            if (subtable.has(kind)) {
                return true;
            }
        }
        return false;
    }

    // The glyphs `code` maps to in any subtable (or in those of one kind);
    // `damaged` once a read falls outside the table.
    void glyphsOf(std::uint32_t code, std::set<hb_codepoint_t>& glyphs, bool& damaged,
                  std::optional<Kind> only = std::nullopt) const
    {
        for (const Subtable& subtable : subtables_) {
            if (only && !subtable.has(*only)) {
                continue;
            }
            const std::uint32_t glyph = lookUp(subtable.offset, subtable.format, code, damaged);
            if (glyph != 0) {
                glyphs.insert(glyph);
            }
        }
    }

private:
    struct Subtable {
        std::size_t offset;
        std::uint32_t format;
        unsigned kinds;  // a bit for each Kind of the records naming it

        bool has(Kind kind) const { return (kinds & 1u << unsigned(kind)) != 0; }
    };

    // The layout of a format-4 subtable's arrays.
    struct Segments {
        std::uint32_t count;
        std::size_t ends, starts, deltas, rangeOffsets;
    };
    Segments segmentsAt(std::size_t at, bool& damaged) const
    {
        const std::uint32_t count = readBig(table_, at + 6, 2, damaged) / 2;
        const std::size_t ends = at + 14;
        const std::size_t starts = ends + 2 * std::size_t(count) + 2;
        const std::size_t deltas = starts + 2 * std::size_t(count);
        return {count, ends, starts, deltas, deltas + 2 * std::size_t(count)};
    }

    // Whether the subtable lies in the table and its segments or groups come
    // in ascending order without overlapping, as a binary search needs; a
    // viewer that reads them otherwise may find other glyphs.
    bool inOrder(std::size_t at, std::uint32_t format) const
    {
        bool damaged = false;
        const auto read = [&](std::size_t offset, int bytes) { return readBig(table_, offset, bytes, damaged); };
        if (format == 0) {
            read(at + 6 + 255, 1);
            return !damaged;
        }
        if (format == 6) {
            const std::uint32_t count = read(at + 8, 2);
            if (count > 0) {
                read(at + 10 + 2 * std::size_t(count - 1), 2);
            }
            return !damaged;
        }
        if (format == 4) {
            const Segments segments = segmentsAt(at, damaged);
            if (damaged || segments.count == 0 ||
                segments.rangeOffsets + 2 * std::size_t(segments.count) > table_.size()) {
                return false;
            }
            std::int64_t previousEnd = -1;
            for (std::uint32_t s = 0; s < segments.count; ++s) {
                const std::uint32_t end = read(segments.ends + 2 * s, 2);
                const std::uint32_t start = read(segments.starts + 2 * s, 2);
                if (start > end || std::int64_t(start) <= previousEnd) {
                    return false;
                }
                previousEnd = end;
            }
            return !damaged;
        }
        // 12 and 13
        const std::uint32_t groups = read(at + 12, 4);
        if (damaged || at + 16 + 12 * std::size_t(groups) > table_.size()) {
            return false;
        }
        std::int64_t previousLast = -1;
        for (std::uint32_t g = 0; g < groups; ++g) {
            const std::size_t group = at + 16 + 12 * std::size_t(g);
            const std::uint32_t first = read(group, 4);
            const std::uint32_t last = read(group + 4, 4);
            if (first > last || std::int64_t(first) <= previousLast) {
                return false;
            }
            previousLast = last;
        }
        return !damaged;
    }

    std::uint32_t lookUp(std::size_t at, std::uint32_t format, std::uint32_t code, bool& damaged) const
    {
        const auto read = [&](std::size_t offset, int bytes) { return readBig(table_, offset, bytes, damaged); };
        if (format == 0) {
            return code < 256 ? read(at + 6 + code, 1) : 0;
        }
        if (format == 6) {
            const std::uint32_t first = read(at + 6, 2);
            const std::uint32_t count = read(at + 8, 2);
            return code >= first && code - first < count ? read(at + 10 + 2 * (code - first), 2) : 0;
        }
        if (format == 4) {
            if (code > 0xffff) {
                return 0;
            }
            const Segments segments = segmentsAt(at, damaged);
            // The first segment ending at or after the code.
            std::uint32_t low = 0;
            std::uint32_t high = segments.count;
            while (low < high && !damaged) {
                const std::uint32_t middle = low + (high - low) / 2;
                if (read(segments.ends + 2 * middle, 2) < code) {
                    low = middle + 1;
                } else {
                    high = middle;
                }
            }
            if (low == segments.count || damaged) {
                return 0;
            }
            const std::uint32_t s = low;
            const std::uint32_t start = read(segments.starts + 2 * s, 2);
            if (start > code) {
                return 0;
            }
            const std::uint32_t delta = read(segments.deltas + 2 * s, 2);
            const std::uint32_t rangeOffset = read(segments.rangeOffsets + 2 * s, 2);
            if (rangeOffset == 0) {
                return (code + delta) & 0xffff;
            }
            const std::uint32_t glyph = read(segments.rangeOffsets + 2 * s + rangeOffset + 2 * (code - start), 2);
            return glyph == 0 ? 0 : (glyph + delta) & 0xffff;
        }
        // 12 and 13: groups of codes; the last group starting at or before
        // the code.
        const std::uint32_t groups = read(at + 12, 4);
        std::uint32_t low = 0;
        std::uint32_t high = groups;
        while (low < high && !damaged) {
            const std::uint32_t middle = low + (high - low) / 2;
            if (read(at + 16 + 12 * std::size_t(middle), 4) <= code) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        if (low == 0 || damaged) {
            return 0;
        }
        const std::size_t group = at + 16 + 12 * std::size_t(low - 1);
        const std::uint32_t first = read(group, 4);
        const std::uint32_t last = read(group + 4, 4);
        if (code < first || code > last) {
            return 0;
        }
        const std::uint32_t glyph = read(group + 8, 4);
        return format == 12 ? glyph + (code - first) : glyph;
    }

    std::string table_;
    std::vector<Subtable> subtables_;
};

// The code points of the upper halves of Windows' and the Mac's Latin
// encodings (0 where a byte has none), and the Mac's byte of a code point.
struct LatinEncodings {
    std::array<std::uint32_t, 256> windows{};
    std::array<std::uint32_t, 256> mac{};
    std::map<std::uint32_t, std::uint32_t> macByte;
    bool available = false;
};

const LatinEncodings& latinEncodings()
{
    static const LatinEncodings encodings = [] {
        LatinEncodings made;
        const auto fill = [](const char* name, std::array<std::uint32_t, 256>& table) {
            iconv_t converter = iconv_open("UTF-32BE", name);
            if (converter == iconv_t(-1)) {
                return false;
            }
            for (unsigned int code = 0; code < 256; ++code) {
                char in = char(code);
                unsigned char out[8] = {};
                char* input = &in;
                char* output = reinterpret_cast<char*>(out);
                std::size_t inputLeft = 1;
                std::size_t outputLeft = sizeof out;
                iconv(converter, nullptr, nullptr, nullptr, nullptr);
                if (iconv(converter, &input, &inputLeft, &output, &outputLeft) != std::size_t(-1) && outputLeft == 4) {
                    table[code] = std::uint32_t(out[0]) << 24 | out[1] << 16 | out[2] << 8 | out[3];
                }
            }
            iconv_close(converter);
            return true;
        };
        made.available = fill("CP1252", made.windows) && fill("MACINTOSH", made.mac);
        for (std::uint32_t code = 0; code < 256; ++code) {
            if (made.mac[code] != 0) {
                made.macByte.emplace(made.mac[code], code);
            }
        }
        return made;
    }();
    return encodings;
}

// The code point a glyph name stands for, for the names read here: one
// letter, the ASCII punctuation and digits, uniXXXX and uXXXX[XX].
std::optional<std::uint32_t> codePointOfName(const std::string& name)
{
    static const std::map<std::string, std::uint32_t> names = {
        {"space", 0x20},        {"exclam", 0x21},      {"quotedbl", 0x22},    {"numbersign", 0x23},
        {"dollar", 0x24},       {"percent", 0x25},     {"ampersand", 0x26},   {"quotesingle", 0x27},
        {"quoteright", 0x2019}, {"parenleft", 0x28},   {"parenright", 0x29},  {"asterisk", 0x2a},
        {"plus", 0x2b},         {"comma", 0x2c},       {"hyphen", 0x2d},      {"period", 0x2e},
        {"slash", 0x2f},        {"zero", 0x30},        {"one", 0x31},         {"two", 0x32},
        {"three", 0x33},        {"four", 0x34},        {"five", 0x35},        {"six", 0x36},
        {"seven", 0x37},        {"eight", 0x38},       {"nine", 0x39},        {"colon", 0x3a},
        {"semicolon", 0x3b},    {"less", 0x3c},        {"equal", 0x3d},       {"greater", 0x3e},
        {"question", 0x3f},     {"at", 0x40},          {"bracketleft", 0x5b}, {"backslash", 0x5c},
        {"bracketright", 0x5d}, {"asciicircum", 0x5e}, {"underscore", 0x5f},  {"grave", 0x60},
        {"quoteleft", 0x2018},  {"braceleft", 0x7b},   {"bar", 0x7c},         {"braceright", 0x7d},
        {"asciitilde", 0x7e},
    };
    if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) {
        return std::uint32_t(static_cast<unsigned char>(name[0]));
    }
    if (const auto found = names.find(name); found != names.end()) {
        return found->second;
    }
    const auto hex = [](const std::string& digits) -> std::optional<std::uint32_t> {
        if (digits.empty() || digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
            return std::nullopt;
        }
        return std::uint32_t(std::stoul(digits, nullptr, 16));
    };
    if (name.size() == 7 && name.compare(0, 3, "uni") == 0) {
        return hex(name.substr(3));
    }
    if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u') {
        return hex(name.substr(1));
    }
    return std::nullopt;
}

// Adds the glyphs a simple TrueType font's used codes can reach in any
// viewer: through every character map at the code, at the symbol area's
// 0xF000, 0xF100 and 0xF200 plus the code, and at the code points (and Mac
// bytes) the Windows, Mac and ISO Latin encodings or the font's differences
// give it (the bullet for WinAnsiEncoding's unused codes), and through the
// glyph names of its differences. False where a
// viewer may reach a glyph some other way: a name not read here, an
// encoding not followed, or the lookup viewers try first finding nothing.
bool addSimpleFontGlyphs(Handle font, const FontUse& use, hb_font_t* program, const CharacterMaps& maps,
                         std::set<hb_codepoint_t>& glyphs, const std::atomic<bool>* stopped)
{
    const LatinEncodings& latin = latinEncodings();
    Handle encoding = font.getKey("/Encoding");
    Handle base = encoding.isDictionary() ? encoding.getKey("/BaseEncoding") : encoding;
    const bool standard = base.isNull() || base.isNameAndEquals("/StandardEncoding");
    if (!standard && !base.isNameAndEquals("/WinAnsiEncoding") && !base.isNameAndEquals("/MacRomanEncoding")) {
        return false;
    }
    const auto read = encodingDifferences(encoding);
    if (!read) {
        return false;
    }
    const std::map<std::uint32_t, std::string>& differences = *read;
    bool damaged = false;
    for (std::uint32_t code = 0; code < 256; ++code) {
        if (isSet(stopped)) {
            return false;
        }
        if (!use.codes.contains(code)) {
            continue;
        }
        std::set<hb_codepoint_t> reached;
        std::set<std::uint32_t> keys = {code, 0xf000 | code, 0xf100 | code, 0xf200 | code};
        std::set<std::uint32_t> codePoints;
        // The code point the font's encoding gives the code, which viewers
        // look up first.
        std::uint32_t primary = 0;
        bool foundByName = false;
        if (const auto found = differences.find(code); found != differences.end()) {
            const std::string& name = found->second;
            if (name == ".notdef") {
                continue;
            }
            const auto codePoint = codePointOfName(name);
            if (!codePoint) {
                return false;
            }
            primary = *codePoint;
            codePoints.insert(*codePoint);
            hb_codepoint_t named = 0;
            if (hb_font_get_glyph_from_name(program, name.c_str(), int(name.size()), &named) && named != 0) {
                reached.insert(named);
                foundByName = true;
            }
        } else {
            if (code >= 0x80 && (standard || !latin.available)) {
                return false;
            }
            // WinAnsiEncoding draws its unused codes above 32 as a bullet.
            const bool unusedInWindows = code == 0x7f || (code >= 0x80 && latin.windows[code] == 0);
            codePoints.insert(code);
            if (code >= 0x80) {
                codePoints.insert(latin.windows[code]);
                codePoints.insert(latin.mac[code]);
            }
            if (unusedInWindows) {
                codePoints.insert(0x2022);
            }
            if (standard && code == 0x27) {
                codePoints.insert(0x2019);
            }
            if (standard && code == 0x60) {
                codePoints.insert(0x2018);
            }
            primary = standard                                    ? (code == 0x27   ? 0x2019
                                                                     : code == 0x60 ? 0x2018
                                                                                    : code)
                      : base.isNameAndEquals("/MacRomanEncoding") ? (code < 0x80 ? code : latin.mac[code])
                      : unusedInWindows                           ? 0x2022
                                                                  : (code < 0x80 ? code : latin.windows[code]);
        }
        for (std::uint32_t codePoint : codePoints) {
            if (codePoint == 0) {
                continue;
            }
            keys.insert(codePoint);
            if (const auto mac = latin.macByte.find(codePoint); mac != latin.macByte.end()) {
                keys.insert(mac->second);
            }
        }
        for (std::uint32_t key : keys) {
            maps.glyphsOf(key, reached, damaged);
        }
        // The way viewers try first must reach a glyph: where it does not,
        // they fall back on ways not followed here (glyph names the encoding
        // gives, codes taken as glyph ids).
        using Kind = CharacterMaps::Kind;
        std::set<hb_codepoint_t> first;
        if (maps.has(Kind::unicode)) {
            maps.glyphsOf(primary, first, damaged, Kind::unicode);
        } else if (maps.has(Kind::symbol)) {
            for (std::uint32_t key : {code, 0xf000 | code, 0xf100 | code, 0xf200 | code}) {
                maps.glyphsOf(key, first, damaged, Kind::symbol);
            }
        } else if (maps.has(Kind::macRoman)) {
            maps.glyphsOf(code, first, damaged, Kind::macRoman);
            if (const auto mac = latin.macByte.find(primary); mac != latin.macByte.end()) {
                maps.glyphsOf(mac->second, first, damaged, Kind::macRoman);
            }
        }
        if (damaged || (first.empty() && !foundByName)) {
            return false;
        }
        glyphs.insert(reached.begin(), reached.end());
    }
    return true;
}

// The CID font of a Type0 font shown with two-byte codes (an identity
// CMap: each code is a CID), when it is of the subtype.
std::optional<Handle> identityCIDFont(Handle font, const FontUse& use, const char* subtype)
{
    Handle descendants = font.getKey("/DescendantFonts");
    if (use.codeBytes != 2 || !descendants.isArray() || descendants.getArrayNItems() != 1) {
        return std::nullopt;
    }
    Handle cidFont = descendants.getArrayItem(0);
    if (!cidFont.isDictionary() || !cidFont.getKey("/Subtype").isNameAndEquals(subtype)) {
        return std::nullopt;
    }
    return cidFont;
}

// Adds the glyphs of a Type0 font's used CIDs through the CFF program's
// charset, which gives each glyph's CID: a viewer finds a CID's glyph there.
// False where a CID is the CID of more than one glyph.
bool addCFFCIDFontGlyphs(Handle font, const FontUse& use, const CompactFontFormat::Facts& program,
                         std::set<hb_codepoint_t>& glyphs, const std::atomic<bool>* stopped)
{
    if (!identityCIDFont(font, use, "/CIDFontType0")) {
        return false;
    }
    std::vector<std::int32_t> glyphOfCID(65536, -1);
    for (std::size_t glyph = 0; glyph < program.charset.size(); ++glyph) {
        std::int32_t& found = glyphOfCID[program.charset[glyph]];
        if (found >= 0) {
            return false;
        }
        found = std::int32_t(glyph);
    }
    // A CID the program has no glyph for shows .notdef, which is kept.
    return use.codes.forEach([&](std::uint32_t cid) {
        if (glyphOfCID[cid] >= 0) {
            glyphs.insert(hb_codepoint_t(glyphOfCID[cid]));
        }
        return !isSet(stopped);
    });
}

// Adds the glyphs of a Type0 font's used CIDs through its CIDToGIDMap.
bool addCIDFontGlyphs(Handle font, const FontUse& use, std::set<hb_codepoint_t>& glyphs,
                      const std::atomic<bool>* stopped)
{
    const auto found = identityCIDFont(font, use, "/CIDFontType2");
    if (!found) {
        return false;
    }
    Handle cidFont = *found;
    Handle map = cidFont.getKey("/CIDToGIDMap");
    std::optional<std::string> table;
    if (map.isStream()) {
        QpdfCappedBuffer buffer(2 * 65536);
        bool filtered = false;
        try {
            if (!map.pipeStreamData(&buffer, &filtered, 0, qpdf_dl_specialized, true, false) || !filtered) {
                return false;
            }
        } catch (const std::exception&) {
            return false;
        }
        table = std::move(buffer.bytes);
    } else if (!map.isNull() && !map.isNameAndEquals("/Identity")) {
        return false;
    }
    return use.codes.forEach([&](std::uint32_t cid) {
        if (!table) {
            glyphs.insert(cid);
        } else if (2 * std::size_t(cid) + 1 < table->size()) {
            glyphs.insert(static_cast<unsigned char>((*table)[2 * cid]) << 8 |
                          static_cast<unsigned char>((*table)[2 * cid + 1]));
        }
        return !isSet(stopped);
    });
}

// --- subsetting ------------------------------------------------------------------

std::optional<std::string> decoded(Handle stream, std::size_t maxBytes)
{
    QpdfCappedBuffer buffer(maxBytes);
    bool filtered = false;
    try {
        if (!stream.pipeStreamData(&buffer, &filtered, 0, qpdf_dl_specialized, true, false) || !filtered) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::move(buffer.bytes);
}

// How the glyphs a subset keeps are numbered.
enum class GlyphIds {
    kept,        // at their ids, the rest empty: the glyph count stays
    renumbered,  // one after the other: the caller finds them again (by name)
};

// The program with only `glyphs` (and what they are made of); its character
// maps as they were: the whole font, or only its `table` when that is not 0.
// Nothing when HarfBuzz cannot make it, when it is not clearly smaller, or,
// with the glyph ids kept, when a kept glyph's outline bounds differ.
std::optional<std::string> subset(hb_face_t* face, std::set<hb_codepoint_t> glyphs, std::size_t originalSize,
                                  hb_tag_t table = 0, GlyphIds ids = GlyphIds::kept)
{
    const unsigned int count = hb_face_get_glyph_count(face);
    if (count == 0) {
        return std::nullopt;
    }
    // .notdef, and the last glyph, so that the glyph count (and every id the
    // character maps give) stays.
    glyphs.insert(0);
    if (ids == GlyphIds::kept) {
        glyphs.insert(count - 1);
    }
    std::unique_ptr<hb_subset_input_t, decltype(&hb_subset_input_destroy)> input(hb_subset_input_create_or_fail(),
                                                                                 hb_subset_input_destroy);
    if (!input) {
        return std::nullopt;
    }
    hb_set_t* kept = hb_subset_input_glyph_set(input.get());
    for (hb_codepoint_t glyph : glyphs) {
        if (glyph < count) {
            hb_set_add(kept, glyph);
        }
    }
    // Viewers find glyphs by code through the font's own maps and names, and
    // .notdef's box marks a code that reaches no glyph.
    hb_subset_input_set_flags(input.get(), (ids == GlyphIds::kept ? HB_SUBSET_FLAGS_RETAIN_GIDS : 0u) |
                                               HB_SUBSET_FLAGS_NOTDEF_OUTLINE | HB_SUBSET_FLAGS_GLYPH_NAMES |
                                               HB_SUBSET_FLAGS_NO_PRUNE_UNICODE_RANGES);
    hb_set_add(hb_subset_input_set(input.get(), HB_SUBSET_SETS_NO_SUBSET_TABLE_TAG), HB_TAG('c', 'm', 'a', 'p'));
    // Text layout tables: a PDF's content places every glyph itself.
    hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F')}) {
        hb_set_add(dropped, tag);
    }
    Face made(hb_subset_or_fail(face, input.get()), hb_face_destroy);
    if (!made) {
        return std::nullopt;
    }
    Blob whole(hb_face_reference_blob(made.get()), hb_blob_destroy);
    Blob blob(table == 0 ? hb_blob_reference(whole.get()) : hb_face_reference_table(made.get(), table),
              hb_blob_destroy);
    unsigned int length = 0;
    const char* bytes = hb_blob_get_data(blob.get(), &length);
    if (bytes == nullptr || length == 0 || std::size_t(length) + 1024 > originalSize ||
        std::size_t(length) > originalSize / 20 * 19) {
        return std::nullopt;
    }
    std::string result(bytes, length);
    if (ids == GlyphIds::renumbered) {
        return result;
    }
    // Read back as a viewer would, from the font as written: the same glyph
    // count, and every kept glyph with the bounds it had.
    Face reread(hb_face_create(whole.get(), 0), hb_face_destroy);
    if (hb_face_get_glyph_count(reread.get()) != count) {
        return std::nullopt;
    }
    Font before(hb_font_create(face), hb_font_destroy);
    Font after(hb_font_create(reread.get()), hb_font_destroy);
    for (hb_codepoint_t glyph : glyphs) {
        hb_glyph_extents_t was{};
        hb_glyph_extents_t is{};
        const bool had = hb_font_get_glyph_extents(before.get(), glyph, &was);
        const bool has = hb_font_get_glyph_extents(after.get(), glyph, &is);
        if (had != has || was.x_bearing != is.x_bearing || was.y_bearing != is.y_bearing || was.width != is.width ||
            was.height != is.height) {
            return std::nullopt;
        }
    }
    return result;
}

// Subsets a bare CID-keyed CFF program, whose fonts all show it by CID,
// through HarfBuzz in an OpenType container of its own; whether it changed.
// The written program must read as the same font: CID-keyed, the same glyph
// count and every glyph with the CID it had, so that each CID still finds
// its glyph.
bool subsetCIDKeyedCFF(QPDF& document, Program& program, const GlyphUseFinder& finder, const std::string& data)
{
    const auto facts = CompactFontFormat::read(data);
    if (!facts || !facts->cidKeyed || facts->charset.size() != facts->glyphCount) {
        return false;
    }
    std::set<hb_codepoint_t> glyphs;
    for (const QPDFObjGen& id : program.fonts) {
        Handle dictionary = document.getObject(id);
        if (!dictionary.getKey("/Subtype").isNameAndEquals("/Type0") ||
            !addCFFCIDFontGlyphs(dictionary, finder.uses.at(id), *facts, glyphs, finder.stopToken())) {
            return false;
        }
    }
    const std::string container = CompactFontFormat::wrapped(data, facts->glyphCount);
    Blob blob(hb_blob_create(container.data(), unsigned(container.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr),
              hb_blob_destroy);
    Face face(hb_face_create(blob.get(), 0), hb_face_destroy);
    if (hb_face_get_glyph_count(face.get()) != facts->glyphCount) {
        return false;
    }
    const auto smaller = subset(face.get(), std::move(glyphs), data.size(), HB_TAG('C', 'F', 'F', ' '));
    if (!smaller) {
        return false;
    }
    const auto written = CompactFontFormat::read(*smaller);
    if (!written || !written->cidKeyed || written->glyphCount != facts->glyphCount ||
        written->charset != facts->charset) {
        return false;
    }
    program.stream.replaceStreamData(*smaller, Handle::newNull(), Handle::newNull());
    return true;
}

// --- bare CFF programs of simple fonts ----------------------------------------------

// The glyph a name selects in a program, if any.
std::optional<hb_codepoint_t> glyphNamed(hb_font_t* program, const std::string& name)
{
    hb_codepoint_t glyph = 0;
    if (name.empty() || !hb_font_get_glyph_from_name(program, name.c_str(), int(name.size()), &glyph)) {
        return std::nullopt;
    }
    return glyph;
}

std::string glyphName(hb_font_t* program, hb_codepoint_t glyph)
{
    char name[128] = {};
    if (!hb_font_get_glyph_name(program, glyph, name, sizeof name)) {
        return {};
    }
    return name;
}

// The glyph a bare CFF program's own encoding gives a code, if any.
std::optional<hb_codepoint_t> builtInGlyph(hb_font_t* program, const CompactFontFormat::Facts& facts,
                                           std::uint32_t code)
{
    if (facts.encoding == CompactFontFormat::Facts::Encoding::own) {
        return facts.glyphOfCode[code] >= 0 ? std::optional<hb_codepoint_t>(facts.glyphOfCode[code]) : std::nullopt;
    }
    const std::string& name = (*SimpleFontEncoding::named("StandardEncoding"))[code];
    return name == ".notdef" ? std::nullopt : glyphNamed(program, name);
}

// Each code a simple font is shown with, and every glyph of its bare CFF
// program a viewer may draw for it: the one the code's name selects (by the
// font's differences, else its base encoding, else the program's own
// encoding), the one the program's own encoding gives it and the one of its
// name in the standard encoding. Nothing where that is in doubt: an encoding
// not followed, a name the program has no glyph of (viewers then look for the
// glyph each their own way), the predefined expert encoding.
using CodeReach = std::map<std::uint32_t, std::set<hb_codepoint_t>>;

std::optional<CodeReach> simpleCFFReach(Handle font, const FontUse& use, hb_font_t* program,
                                        const CompactFontFormat::Facts& facts, const std::atomic<bool>* stopped)
{
    if (facts.cidKeyed || facts.encoding == CompactFontFormat::Facts::Encoding::expert || use.codeBytes != 1) {
        return std::nullopt;
    }
    Handle encoding = font.getKey("/Encoding");
    Handle base = encoding.isDictionary() ? encoding.getKey("/BaseEncoding") : encoding;
    const SimpleFontEncoding::Names* baseNames = nullptr;
    if (base.isName()) {
        baseNames = SimpleFontEncoding::named(base.getName().substr(1));
        if (baseNames == nullptr) {
            return std::nullopt;
        }
    } else if (!base.isNull()) {
        return std::nullopt;
    }
    const auto read = encodingDifferences(encoding);
    if (!read) {
        return std::nullopt;
    }
    const std::map<std::uint32_t, std::string>& differences = *read;
    const SimpleFontEncoding::Names& standard = *SimpleFontEncoding::named("StandardEncoding");
    CodeReach reach;
    const bool followed = use.codes.forEach([&](std::uint32_t code) {
        if (code > 255 || isSet(stopped)) {
            return false;
        }
        std::set<hb_codepoint_t>& glyphs = reach[code];
        glyphs.insert(0);
        const auto found = differences.find(code);
        const std::string name = found != differences.end() ? found->second
                                 : baseNames != nullptr     ? (*baseNames)[code]
                                                            : std::string();
        if (!name.empty() && name != ".notdef") {
            const auto named = glyphNamed(program, name);
            if (!named) {
                return false;
            }
            glyphs.insert(*named);
        }
        if (const auto own = builtInGlyph(program, facts, code)) {
            glyphs.insert(*own);
        }
        if (const auto named = glyphNamed(program, standard[code]); named && standard[code] != ".notdef") {
            glyphs.insert(*named);
        }
        return true;
    });
    if (!followed) {
        return std::nullopt;
    }
    return reach;
}

// A bare CFF program read as HarfBuzz reads fonts: in an OpenType container
// of its own.
struct WrappedCFF {
    std::string container;
    Blob blob{nullptr, hb_blob_destroy};
    Face face{nullptr, hb_face_destroy};
    Font font{nullptr, hb_font_destroy};

    explicit WrappedCFF(const std::string& cff, std::uint32_t glyphCount)
        : container(CompactFontFormat::wrapped(cff, glyphCount))
    {
        blob.reset(
            hb_blob_create(container.data(), unsigned(container.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr));
        face.reset(hb_face_create(blob.get(), 0));
        font.reset(hb_font_create(face.get()));
    }
};

// The glyphs a simple font's codes reach, by name: a rebuilt program
// numbers its glyphs anew.
using NamedReach = std::map<std::uint32_t, std::set<std::string>>;

NamedReach namedReach(const CodeReach& reach, hb_font_t* program)
{
    NamedReach named;
    for (const auto& [code, glyphs] : reach) {
        for (hb_codepoint_t glyph : glyphs) {
            named[code].insert(glyphName(program, glyph));
        }
    }
    return named;
}

// Each glyph of a program by its name; nothing where a glyph has no name or
// shares its name with another: viewers differ in which of two glyphs of one
// name a name finds.
std::optional<std::map<std::string, hb_codepoint_t>> glyphsByName(hb_font_t* program, std::uint32_t glyphCount)
{
    std::map<std::string, hb_codepoint_t> names;
    for (hb_codepoint_t glyph = 0; glyph < glyphCount; ++glyph) {
        const std::string name = glyphName(program, glyph);
        if (name.empty() || !names.emplace(name, glyph).second) {
            return std::nullopt;
        }
    }
    return names;
}

// Subsets a bare CFF program of simple fonts through HarfBuzz, which
// rebuilds its charset, strings, glyphs and own encoding with only the
// glyphs kept (and the accents and letters that accented ones are made of);
// whether it changed. A simple font finds its glyphs by name, or by code
// through the program's encoding, never by id. The written program must
// read as the same font to every code shown: each code reaching the glyphs
// of the same names by name and through the program's own encoding, every
// glyph named once, and each kept glyph with its outline bounds. A program
// in which two glyphs share a name stays whole.
// A subset bare CFF program of simple fonts, and the names of the glyphs it
// keeps besides .notdef, as a descriptor's /CharSet lists them.
struct SimpleCFFSubset {
    std::string program;
    std::string charSet;
};

std::optional<SimpleCFFSubset> simpleCFFSubset(QPDF& document, const Program& program, const GlyphUseFinder& finder,
                                               const std::string& data, std::size_t originalSize)
{
    const auto facts = CompactFontFormat::read(data);
    if (!facts || facts->cidKeyed || facts->charset.size() != facts->glyphCount) {
        return std::nullopt;
    }
    const WrappedCFF before(data, facts->glyphCount);
    if (hb_face_get_glyph_count(before.face.get()) != facts->glyphCount ||
        !glyphsByName(before.font.get(), facts->glyphCount)) {
        return std::nullopt;
    }
    std::map<QPDFObjGen, NamedReach> reaches;
    std::set<hb_codepoint_t> glyphs{0};
    for (const QPDFObjGen& id : program.fonts) {
        Handle dictionary = document.getObject(id);
        Handle subtype = dictionary.getKey("/Subtype");
        if (!subtype.isNameAndEquals("/Type1") && !subtype.isNameAndEquals("/MMType1")) {
            return std::nullopt;
        }
        const auto reach =
            simpleCFFReach(dictionary, finder.uses.at(id), before.font.get(), *facts, finder.stopToken());
        if (!reach) {
            return std::nullopt;
        }
        for (const auto& [code, reached] : *reach) {
            glyphs.insert(reached.begin(), reached.end());
        }
        reaches.emplace(id, namedReach(*reach, before.font.get()));
    }
    const auto smaller =
        subset(before.face.get(), glyphs, originalSize, HB_TAG('C', 'F', 'F', ' '), GlyphIds::renumbered);
    if (!smaller) {
        return std::nullopt;
    }
    const auto written = CompactFontFormat::read(*smaller);
    if (!written || written->cidKeyed || written->encoding == CompactFontFormat::Facts::Encoding::expert) {
        return std::nullopt;
    }
    const WrappedCFF after(*smaller, written->glyphCount);
    if (hb_face_get_glyph_count(after.face.get()) != written->glyphCount) {
        return std::nullopt;
    }
    // HarfBuzz keeps the glyphs an accented one is made of besides those
    // asked for.
    const auto names = glyphsByName(after.font.get(), written->glyphCount);
    if (!names) {
        return std::nullopt;
    }
    for (hb_codepoint_t glyph : glyphs) {
        const auto found = names->find(glyphName(before.font.get(), glyph));
        hb_glyph_extents_t was{};
        hb_glyph_extents_t is{};
        if (found == names->end() ||
            hb_font_get_glyph_extents(before.font.get(), glyph, &was) !=
                hb_font_get_glyph_extents(after.font.get(), found->second, &is) ||
            was.x_bearing != is.x_bearing || was.y_bearing != is.y_bearing || was.width != is.width ||
            was.height != is.height) {
            return std::nullopt;
        }
    }
    for (const auto& [id, reach] : reaches) {
        const auto again =
            simpleCFFReach(document.getObject(id), finder.uses.at(id), after.font.get(), *written, finder.stopToken());
        if (!again || namedReach(*again, after.font.get()) != reach) {
            return std::nullopt;
        }
    }
    std::string charSet;
    for (const auto& [name, glyph] : *names) {
        if (glyph != 0) {
            charSet += "/" + name;
        }
    }
    return SimpleCFFSubset{std::move(*smaller), std::move(charSet)};
}

// A descriptor's list of the glyph names the program defines now names
// those kept.
void replaceCharSets(QPDF& document, const Program& program, const std::string& charSet)
{
    for (const QPDFObjGen& id : program.fonts) {
        Handle descriptor = document.getObject(id).getKey("/FontDescriptor");
        if (descriptor.isDictionary() && descriptor.hasKey("/CharSet")) {
            descriptor.replaceKey("/CharSet", Handle::newString(charSet));
        }
    }
}

bool subsetSimpleCFF(QPDF& document, Program& program, const GlyphUseFinder& finder, const std::string& data)
{
    const auto subset = simpleCFFSubset(document, program, finder, data, data.size());
    if (!subset) {
        return false;
    }
    program.stream.replaceStreamData(subset->program, Handle::newNull(), Handle::newNull());
    replaceCharSets(document, program, subset->charSet);
    return true;
}

// The outline bounds a reader gives a glyph drawn within `bounds`, in whole
// units as HarfBuzz rounds them.
hb_glyph_extents_t roundedExtents(const Type1FontProgram::GlyphBounds& bounds)
{
    hb_glyph_extents_t extents{};
    if (bounds.drawn && bounds.xMin < bounds.xMax) {
        extents.x_bearing = hb_position_t(std::lround(bounds.xMin));
        extents.width = hb_position_t(std::lround(bounds.xMax)) - extents.x_bearing;
    }
    if (bounds.drawn && bounds.yMin < bounds.yMax) {
        extents.y_bearing = hb_position_t(std::lround(bounds.yMax));
        extents.height = hb_position_t(std::lround(bounds.yMin)) - extents.y_bearing;
    }
    return extents;
}

// Rewrites a Type 1 program of simple fonts as a bare CFF program
// (/FontFile3 of /Type1C) and subsets that as any other; whether it changed.
// The compact font must read back as the Type 1 program draws: every glyph
// under its name, with the outline bounds the Type 1 charstrings give it
// (accented glyphs from their parts), before the subset's own checks. The
// Type 1 program stays where any of it is not understood.
bool subsetType1(QPDF& document, Program& program, const GlyphUseFinder& finder, const std::string& data)
{
    for (const QPDFObjGen& id : program.fonts) {
        Handle descriptor = document.getObject(id).getKey("/FontDescriptor");
        if (!document.getObject(id).getKey("/Subtype").isNameAndEquals("/Type1") || !descriptor.isDictionary() ||
            descriptor.hasKey("/FontFile3") ||
            descriptor.getKey("/FontFile").getObjGen() != program.stream.getObjGen()) {
            return false;
        }
    }
    const auto converted = Type1FontProgram::toCompactFont(data);
    if (!converted || isSet(finder.stopToken())) {
        return false;
    }
    const auto glyphCount = std::uint32_t(converted->glyphNames.size());
    const WrappedCFF compact(converted->compactFont, glyphCount);
    if (hb_face_get_glyph_count(compact.face.get()) != glyphCount) {
        return false;
    }
    for (hb_codepoint_t glyph = 0; glyph < glyphCount; ++glyph) {
        hb_glyph_extents_t is{};
        const hb_glyph_extents_t was = roundedExtents(converted->bounds[glyph]);
        if (glyphName(compact.font.get(), glyph) != converted->glyphNames[glyph] ||
            !hb_font_get_glyph_extents(compact.font.get(), glyph, &is) || was.x_bearing != is.x_bearing ||
            was.y_bearing != is.y_bearing || was.width != is.width || was.height != is.height) {
            return false;
        }
    }
    const auto subset = simpleCFFSubset(document, program, finder, converted->compactFont, data.size());
    if (!subset) {
        return false;
    }
    program.stream.replaceStreamData(subset->program, Handle::newNull(), Handle::newNull());
    Handle dictionary = program.stream.getDict();
    for (const char* key : {"/Length1", "/Length2", "/Length3"}) {
        dictionary.removeKey(key);
    }
    dictionary.replaceKey("/Subtype", Handle::newName("/Type1C"));
    for (const QPDFObjGen& id : program.fonts) {
        Handle descriptor = document.getObject(id).getKey("/FontDescriptor");
        descriptor.removeKey("/FontFile");
        descriptor.replaceKey("/FontFile3", program.stream);
    }
    replaceCharSets(document, program, subset->charSet);
    return true;
}

// Subsets one program for its fonts; whether it changed.
bool subsetProgram(QPDF& document, Program& program, const GlyphUseFinder& finder)
{
    if (program.fonts.empty()) {
        return false;
    }
    for (const QPDFObjGen& font : program.fonts) {
        if (finder.leftWhole.count(font) > 0 || finder.uses.count(font) == 0) {
            return false;
        }
    }
    const auto data = decoded(program.stream, maxFontBytes);
    if (!data) {
        return false;
    }
    if (program.kind == ProgramKind::cidKeyedCFF) {
        return subsetCIDKeyedCFF(document, program, finder, *data);
    }
    if (program.kind == ProgramKind::simpleCFF) {
        return subsetSimpleCFF(document, program, finder, *data);
    }
    if (program.kind == ProgramKind::type1) {
        return subsetType1(document, program, finder, *data);
    }
    Blob blob(hb_blob_create(data->data(), unsigned(data->size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr),
              hb_blob_destroy);
    Face face(hb_face_create(blob.get(), 0), hb_face_destroy);
    // TrueType outlines only: an OpenType program of compact outlines has its
    // glyphs by CID through its own charset.
    Blob outlines(hb_face_reference_table(face.get(), HB_TAG('g', 'l', 'y', 'f')), hb_blob_destroy);
    if (hb_blob_get_length(outlines.get()) == 0) {
        return false;
    }
    Font font(hb_font_create(face.get()), hb_font_destroy);
    std::optional<CharacterMaps> maps;
    std::set<hb_codepoint_t> glyphs;
    for (const QPDFObjGen& id : program.fonts) {
        Handle dictionary = document.getObject(id);
        const FontUse& use = finder.uses.at(id);
        if (dictionary.getKey("/Subtype").isNameAndEquals("/Type0")) {
            if (!addCIDFontGlyphs(dictionary, use, glyphs, finder.stopToken())) {
                return false;
            }
        } else if (dictionary.getKey("/Subtype").isNameAndEquals("/TrueType") && use.codeBytes == 1) {
            if (!maps) {
                maps = CharacterMaps::read(face.get());
            }
            if (!maps || !addSimpleFontGlyphs(dictionary, use, font.get(), *maps, glyphs, finder.stopToken())) {
                return false;
            }
        } else {
            return false;
        }
    }
    const auto smaller = subset(face.get(), std::move(glyphs), data->size());
    if (!smaller) {
        return false;
    }
    program.stream.replaceStreamData(*smaller, Handle::newNull(), Handle::newNull());
    Handle dictionary = program.stream.getDict();
    if (dictionary.hasKey("/Length1")) {
        dictionary.replaceKey("/Length1", Handle::newInteger(static_cast<long long>(smaller->size())));
    }
    return true;
}

}  // namespace

bool subsetEmbeddedFonts(QPDF& document, const std::atomic<bool>* stopped)
{
    GlyphUseFinder finder(document, stopped);
    std::map<QPDFObjGen, Program> programs;
    try {
        programs = findPrograms(document, finder.leftWhole);
        for (auto& [id, program] : programs) {
            program.subsettable = program.subsettable && program.fonts.size() <= maxFontsPerProgram;
            if (program.subsettable) {
                finder.followed.insert(program.fonts.begin(), program.fonts.end());
            }
        }
        if (finder.followed.empty() || finder.followed.size() > maxFontsSubset || !finder.find()) {
            return !finder.isStopped();
        }
    } catch (const std::exception&) {
        // A structure read halfway: every font stays whole.
        return !finder.isStopped();
    }
    for (auto& [id, program] : programs) {
        if (finder.isStopped()) {
            return false;
        }
        if (!program.subsettable) {
            continue;
        }
        try {
            subsetProgram(document, program, finder);
        } catch (const std::exception&) {
            // This font stays whole.
        }
    }
    return !finder.isStopped();
}

}  // namespace Platform::QpdfFontSubsetting
