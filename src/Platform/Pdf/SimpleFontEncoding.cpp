// The predefined encodings of simple fonts as lists of glyph names, code by
// code (WinAnsiEncoding's unused codes draw the bullet).
#include "Platform/Pdf/SimpleFontEncoding.h"

#include <sstream>

namespace Platform::SimpleFontEncoding {

namespace {

// StandardEncoding, the codes 0 to 255 in order.
constexpr const char* standardNames =
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    "space exclam quotedbl numbersign dollar percent ampersand quoteright "
    "parenleft parenright asterisk plus comma hyphen period slash "
    "zero one two three four five six seven "
    "eight nine colon semicolon less equal greater question "
    "at A B C D E F G "
    "H I J K L M N O "
    "P Q R S T U V W "
    "X Y Z bracketleft backslash bracketright asciicircum underscore "
    "quoteleft a b c d e f g "
    "h i j k l m n o "
    "p q r s t u v w "
    "x y z braceleft bar braceright asciitilde .notdef "
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    ".notdef exclamdown cent sterling fraction yen florin section "
    "currency quotesingle quotedblleft guillemotleft guilsinglleft guilsinglright fi fl "
    ".notdef endash dagger daggerdbl periodcentered .notdef paragraph bullet "
    "quotesinglbase quotedblbase quotedblright guillemotright ellipsis perthousand .notdef questiondown "
    ".notdef grave acute circumflex tilde macron breve dotaccent "
    "dieresis .notdef ring cedilla .notdef hungarumlaut ogonek caron "
    "emdash .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    ".notdef AE .notdef ordfeminine .notdef .notdef .notdef .notdef "
    "Lslash Oslash OE ordmasculine .notdef .notdef .notdef .notdef "
    ".notdef ae .notdef .notdef .notdef dotlessi .notdef .notdef "
    "lslash oslash oe germandbls .notdef .notdef .notdef .notdef ";

// WinAnsiEncoding, the codes 0 to 255 in order.
constexpr const char* winAnsiNames =
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    "space exclam quotedbl numbersign dollar percent ampersand quotesingle "
    "parenleft parenright asterisk plus comma hyphen period slash "
    "zero one two three four five six seven "
    "eight nine colon semicolon less equal greater question "
    "at A B C D E F G "
    "H I J K L M N O "
    "P Q R S T U V W "
    "X Y Z bracketleft backslash bracketright asciicircum underscore "
    "grave a b c d e f g "
    "h i j k l m n o "
    "p q r s t u v w "
    "x y z braceleft bar braceright asciitilde bullet "
    "Euro bullet quotesinglbase florin quotedblbase ellipsis dagger daggerdbl "
    "circumflex perthousand Scaron guilsinglleft OE bullet Zcaron bullet "
    "bullet quoteleft quoteright quotedblleft quotedblright bullet endash emdash "
    "tilde trademark scaron guilsinglright oe bullet zcaron Ydieresis "
    "space exclamdown cent sterling currency yen brokenbar section "
    "dieresis copyright ordfeminine guillemotleft logicalnot hyphen registered macron "
    "degree plusminus twosuperior threesuperior acute mu paragraph periodcentered "
    "cedilla onesuperior ordmasculine guillemotright onequarter onehalf threequarters questiondown "
    "Agrave Aacute Acircumflex Atilde Adieresis Aring AE Ccedilla "
    "Egrave Eacute Ecircumflex Edieresis Igrave Iacute Icircumflex Idieresis "
    "Eth Ntilde Ograve Oacute Ocircumflex Otilde Odieresis multiply "
    "Oslash Ugrave Uacute Ucircumflex Udieresis Yacute Thorn germandbls "
    "agrave aacute acircumflex atilde adieresis aring ae ccedilla "
    "egrave eacute ecircumflex edieresis igrave iacute icircumflex idieresis "
    "eth ntilde ograve oacute ocircumflex otilde odieresis divide "
    "oslash ugrave uacute ucircumflex udieresis yacute thorn ydieresis ";

// MacRomanEncoding, the codes 0 to 255 in order.
constexpr const char* macRomanNames =
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    ".notdef .notdef .notdef .notdef .notdef .notdef .notdef .notdef "
    "space exclam quotedbl numbersign dollar percent ampersand quotesingle "
    "parenleft parenright asterisk plus comma hyphen period slash "
    "zero one two three four five six seven "
    "eight nine colon semicolon less equal greater question "
    "at A B C D E F G "
    "H I J K L M N O "
    "P Q R S T U V W "
    "X Y Z bracketleft backslash bracketright asciicircum underscore "
    "grave a b c d e f g "
    "h i j k l m n o "
    "p q r s t u v w "
    "x y z braceleft bar braceright asciitilde .notdef "
    "Adieresis Aring Ccedilla Eacute Ntilde Odieresis Udieresis aacute "
    "agrave acircumflex adieresis atilde aring ccedilla eacute egrave "
    "ecircumflex edieresis iacute igrave icircumflex idieresis ntilde oacute "
    "ograve ocircumflex odieresis otilde uacute ugrave ucircumflex udieresis "
    "dagger degree cent sterling section bullet paragraph germandbls "
    "registered copyright trademark acute dieresis .notdef AE Oslash "
    ".notdef plusminus .notdef .notdef yen mu .notdef .notdef "
    ".notdef .notdef .notdef ordfeminine ordmasculine .notdef ae oslash "
    "questiondown exclamdown logicalnot .notdef florin .notdef .notdef guillemotleft "
    "guillemotright ellipsis space Agrave Atilde Otilde OE oe "
    "endash emdash quotedblleft quotedblright quoteleft quoteright divide .notdef "
    "ydieresis Ydieresis fraction currency guilsinglleft guilsinglright fi fl "
    "daggerdbl periodcentered quotesinglbase quotedblbase perthousand Acircumflex Ecircumflex Aacute "
    "Edieresis Egrave Iacute Icircumflex Idieresis Igrave Oacute Ocircumflex "
    ".notdef Ograve Uacute Ucircumflex Ugrave dotlessi circumflex tilde "
    "macron breve dotaccent ring cedilla hungarumlaut ogonek caron ";

// Fills the 256 slots in order from the whitespace-separated words of `list`, so code N gets the
// (N+1)th word. Each list is written eight names a row, so the row index times eight gives a row's
// first code: in the standard list, rows 0 to 3 hold codes 0 to 31, and row 8 begins at code 64
// with "at", which makes code 65 "A". Slots past the last word are left as empty strings, since a
// failed extraction does not touch them.
Names split(const char* list)
{
    // Value-initialised array: every slot starts as an empty string until a word is read into it.
    Names names;
    std::istringstream words(list);
    // The loop runs by reference over the array, not over the words, so it stops after exactly 256
    // reads. Any words beyond the 256th are ignored, and the trailing space of each list is
    // skipped by `>>`.
    for (std::string& name : names) {
        words >> name;
    }
    return names;
}

}  // namespace

// Returns a pointer into storage that lives for the rest of the program, so callers may keep it.
// No copy of the 256 names is made per call.
const Names* named(const std::string& name)
{
    // Function-local statics are built once, on the first call from any thread; C++ makes that
    // initialisation thread-safe. All three tables are parsed on that first call, whichever name
    // is asked for.
    static const Names standard = split(standardNames);
    static const Names winAnsi = split(winAnsiNames);
    static const Names macRoman = split(macRomanNames);
    // The comparison is exact and case-sensitive: "WinAnsiEncoding" matches, while
    // "/WinAnsiEncoding" or "winansiencoding" falls through to null.
    if (name == "StandardEncoding") {
        return &standard;
    }
    if (name == "WinAnsiEncoding") {
        return &winAnsi;
    }
    if (name == "MacRomanEncoding") {
        return &macRoman;
    }
    // Any other name, such as "MacExpertEncoding", gets null here. Callers must check the pointer
    // before indexing it.
    return nullptr;
}

}  // namespace Platform::SimpleFontEncoding
