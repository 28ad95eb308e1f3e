#include "StoredXml.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel
{
namespace
{
    constexpr uint32_t replacementCharacter = 0xfffd;

    bool isXmlCharacter (uint32_t c)
    {
        return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff)
               || (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
    }

    /** Whether a string can hold the character, though XML may not allow it. */
    bool isStringCharacter (uint32_t c)
    {
        return c != 0 && c <= 0x10ffff && ! (c >= 0xd800 && c <= 0xdfff);
    }

    /** Appends the UTF-8 bytes of one code point. */
    void appendCodePointAsUtf8 (std::string& out, uint32_t c)
    {
        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xc0 | c >> 6);
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | c >> 12);
            out += (char) (0x80 | (c >> 6 & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | c >> 18);
            out += (char) (0x80 | (c >> 12 & 0x3f));
            out += (char) (0x80 | (c >> 6 & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    /** Appends a character as UTF-8; one that XML does not allow as U+FFFD. */
    void appendCharacter (std::string& out, uint32_t c)
    {
        appendCodePointAsUtf8 (out, isXmlCharacter (c) ? c : replacementCharacter);
    }

    /** Reads the digits from p on (hexadecimal or decimal), leaving p at the first other
        character; a number past U+10FFFF reads as 0x110000, which names no character. */
    uint32_t readNumber (std::string_view in, size_t& p, bool hex)
    {
        uint32_t value = 0;
        for (; p < in.size(); ++p)
        {
            const char c = in[p];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0)
                break;

            value = std::min (value * (hex ? 16u : 10u) + (uint32_t) digit, 0x110000u);
        }
        return value;
    }

    /** JUCE's writer turns a character that XML does not allow (a control character, U+FFFE)
        into a character reference, which expat refuses. The rewriter hands expat this marker
        and the character's number instead, and doubles a marker that is part of the text, so
        the reader can give back each character as it was saved. */
    constexpr uint32_t heldCharacterMarker = 0xe000;
    constexpr std::string_view heldCharacterMarkerUtf8 = "\xee\x80\x80";

    /** An attribute's value with the held characters put back. */
    juce::String withHeldCharacters (const char* value)
    {
        const std::string_view in (value);
        if (in.find (heldCharacterMarkerUtf8) == std::string_view::npos)
            return juce::String::fromUTF8 (value);

        const auto markerSize = heldCharacterMarkerUtf8.size();
        std::string out;
        for (size_t p = 0; p < in.size();)
        {
            if (in.substr (p, markerSize) != heldCharacterMarkerUtf8)
            {
                out += in[p++];
                continue;
            }

            p += markerSize;
            if (in.substr (p, markerSize) == heldCharacterMarkerUtf8)
            {
                out += heldCharacterMarkerUtf8;
                p += markerSize;
                continue;
            }

            // The rewriter wrote the number as hex digits up to a ';'.
            auto q = p;
            const auto c = readNumber (in, q, true);

            if (q > p && q < in.size() && in[q] == ';' && isStringCharacter (c))
            {
                appendCodePointAsUtf8 (out, c);
                p = q + 1;
            }
            else
            {
                out += heldCharacterMarkerUtf8; // not ours after all: kept as it stands
            }
        }
        return juce::String::fromUTF8 (out.data(), (int) out.size());
    }

    /** Reads stored bytes as UTF-8 up to the first zero byte and appends the characters:
        each piece that is no well-formed sequence (a stray byte, a sequence cut short, an
        over-long form, a surrogate, a value above U+10FFFF) becomes one U+FFFD, as a browser
        reads it. */
    void appendDecodedUtf8 (std::string& out, const uint8_t* s, size_t n)
    {
        for (size_t i = 0; i < n && s[i] != 0;)
        {
            const auto lead = s[i];
            if (lead < 0x80)
            {
                appendCharacter (out, lead);
                ++i;
                continue;
            }

            int more = 0;                     // continuation bytes the lead byte announces
            uint8_t low = 0x80, high = 0xbf;  // the range the first of them must lie in
            uint32_t c = 0;
            if (lead >= 0xc2 && lead <= 0xdf)
            {
                more = 1;
                c = lead & 0x1f;
            }
            else if (lead >= 0xe0 && lead <= 0xef)
            {
                more = 2;
                c = lead & 0x0f;
                if (lead == 0xe0) low = 0xa0;  // over-long
                if (lead == 0xed) high = 0x9f; // surrogates
            }
            else if (lead >= 0xf0 && lead <= 0xf4)
            {
                more = 3;
                c = lead & 0x07;
                if (lead == 0xf0) low = 0x90;  // over-long
                if (lead == 0xf4) high = 0x8f; // above U+10FFFF
            }

            size_t end = i + 1;
            for (int k = 0; k < more && end < n && s[end] >= low && s[end] <= high; ++k, ++end)
            {
                c = c << 6 | (s[end] & 0x3f);
                low = 0x80, high = 0xbf;
            }

            appendCharacter (out, more > 0 && end - i == (size_t) more + 1 ? c : replacementCharacter);
            i = end;
        }
    }

    /** Reads stored bytes as UTF-16 (after its byte-order mark) up to the first zero unit and
        appends the characters; a surrogate without its partner and an odd last byte become
        U+FFFD. */
    void appendDecodedUtf16 (std::string& out, const uint8_t* s, size_t n, bool bigEndian)
    {
        const auto unitAt = [s, bigEndian] (size_t i)
        {
            return bigEndian ? (uint32_t) (s[i] << 8 | s[i + 1]) : (uint32_t) (s[i] | s[i + 1] << 8);
        };
        const auto isHigh = [] (uint32_t u) { return u >= 0xd800 && u <= 0xdbff; };
        const auto isLow = [] (uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; };

        size_t i = 0;
        for (; i + 1 < n && unitAt (i) != 0; i += 2)
        {
            auto c = unitAt (i);
            if (isHigh (c) && i + 3 < n && isLow (unitAt (i + 2)))
            {
                c = 0x10000 + ((c - 0xd800) << 10) + (unitAt (i + 2) - 0xdc00);
                i += 2;
            }
            else if (isHigh (c) || isLow (c))
            {
                c = replacementCharacter;
            }

            appendCharacter (out, c);
        }

        if (i + 1 == n)
            appendCharacter (out, replacementCharacter);
    }

    /** Reads stored bytes of an 8-bit encoding up to the first zero byte and appends the
        characters: in ISO-8859-1 each byte is the character of its number; in US-ASCII one
        above 0x7f is none and becomes U+FFFD. */
    void appendDecodedSingleBytes (std::string& out, const uint8_t* s, size_t n, bool isoLatin1)
    {
        for (size_t i = 0; i < n && s[i] != 0; ++i)
            appendCharacter (out, (s[i] < 0x80 || isoLatin1) ? s[i] : replacementCharacter);
    }

    bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    bool equalsIgnoringAsciiCase (std::string_view a, std::string_view b)
    {
        const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };
        return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), [&] (char x, char y) { return lower (x) == lower (y); });
    }

    /** The encoding that an XML declaration at the start of the bytes names (after white
        space, which the reader skips), or nothing when there is none. A declaration that is
        not well-formed names none: expat refuses the text whatever it is read as. */
    std::string_view declaredEncoding (const uint8_t* s, size_t n)
    {
        const std::string_view in (reinterpret_cast<const char*> (s), n);
        const auto isNameCharacter = [] (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        const auto isEncodingCharacter = [&] (char c) { return isNameCharacter (c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'; };

        size_t p = 0;
        const auto skipSpace = [&] { const auto start = p; while (p < in.size() && isSpace (in[p])) ++p; return p > start; };

        skipSpace();
        if (in.substr (p, 5) != "<?xml")
            return {};
        p += 5;

        // Each of version, encoding and standalone: white space, a name, '=', a quoted value.
        while (skipSpace())
        {
            const auto nameStart = p;
            while (p < in.size() && isNameCharacter (in[p]))
                ++p;
            const auto name = in.substr (nameStart, p - nameStart);

            skipSpace();
            if (name.empty() || p == in.size() || in[p] != '=')
                return {};
            ++p;
            skipSpace();
            if (p == in.size() || (in[p] != '"' && in[p] != '\''))
                return {};

            const auto quote = in[p++];
            const auto valueStart = p;
            while (p < in.size() && isEncodingCharacter (in[p]))
                ++p;
            if (p == in.size() || in[p] != quote)
                return {};

            if (name == "encoding")
                return in.substr (valueStart, p - valueStart);
            ++p;
        }
        return {};
    }

    /** The stored bytes as UTF-8 text holding only characters XML allows. The bytes are
        UTF-16 after its byte-order mark, UTF-8 after its byte-order mark; otherwise what the
        XML declaration names of the 8-bit encodings that expat knows, UTF-8 when it names
        none of them. */
    std::string decodeStoredText (const uint8_t* s, size_t n)
    {
        std::string out;
        out.reserve (n);

        const bool littleEndian = n >= 2 && s[0] == 0xff && s[1] == 0xfe;
        const bool bigEndian = n >= 2 && s[0] == 0xfe && s[1] == 0xff;

        if (littleEndian || bigEndian)
        {
            appendDecodedUtf16 (out, s + 2, n - 2, bigEndian);
        }
        else if (n >= 3 && s[0] == 0xef && s[1] == 0xbb && s[2] == 0xbf)
        {
            appendDecodedUtf8 (out, s + 3, n - 3);
        }
        else
        {
            const auto encoding = declaredEncoding (s, n);
            if (equalsIgnoringAsciiCase (encoding, "ISO-8859-1"))
                appendDecodedSingleBytes (out, s, n, true);
            else if (equalsIgnoringAsciiCase (encoding, "US-ASCII"))
                appendDecodedSingleBytes (out, s, n, false);
            else
                appendDecodedUtf8 (out, s, n);
        }

        return out;
    }

    /** Ends a name: nothing of this can be part of an element's or attribute's name. */
    bool endsName (char c) { return isSpace (c) || c == '=' || c == '>' || c == '/' || c == '<' || c == '"' || c == '\'' || c == '&'; }

    /** Rewrites the text for expat where expat would refuse what our reader takes: a
        repeated attribute (the first counts), a character reference to a character that XML
        does not allow (held with the marker when a string can hold it, else read as U+FFFD),
        and white space before an XML declaration. It follows the markup only as far as it
        must to tell references and attributes from comments, CDATA sections and processing
        instructions; where the text is not well-formed it copies on and leaves the refusal
        to expat.

        It counts the start tags and each one's attributes, and stops at the first that goes
        past a bound, where expat would have to hold them all before the tree builder could
        refuse them: in well-formed text each start tag it meets is an element. */
    class ExpatInputRewriter
    {
    public:
        explicit ExpatInputRewriter (std::string_view text) : in (text) {}

        /** The rewritten text; nothing when it goes past the element or attribute bound. */
        std::optional<std::string> run()
        {
            out.reserve (in.size());

            while (pos < in.size() && isSpace (in[pos]))
                ++pos;

            while (pos < in.size() && ! pastABound)
            {
                if (in[pos] == '&')
                    reference (pos, out);
                else if (at (heldCharacterMarkerUtf8))
                    doubleMarker (pos, out);
                else if (in[pos] != '<')
                    out += in[pos++];
                else if (at ("<!--"))
                    copyThrough (4, "-->");
                else if (at ("<![CDATA["))
                    copyThrough (9, "]]>");
                else if (at ("<?"))
                    copyThrough (2, "?>");
                else if (at ("<!")) // a document type, which expat is told to refuse
                    copyThrough (2, {});
                else if (at ("</"))
                    copyThrough (2, ">");
                else
                    startTag();
            }

            if (pastABound)
                return {};
            return std::move (out);
        }

    private:
        std::string_view in;
        size_t pos = 0;
        std::string out;
        std::vector<std::string_view> names; // of the current start tag's attributes
        int startTags = 0;
        bool pastABound = false;

        bool at (std::string_view s) const { return in.substr (pos, s.size()) == s; }

        /** Copies from pos through the first `end` after the opening; to the end of the text
            when there is none, or when `end` is empty. */
        void copyThrough (size_t opening, std::string_view end)
        {
            const auto found = end.empty() ? std::string_view::npos : in.find (end, pos + opening);
            const auto stop = found == std::string_view::npos ? in.size() : found + end.size();
            out.append (in.substr (pos, stop - pos));
            pos = stop;
        }

        /** At an '&': a character reference is copied, or written as U+FFFD when it names no
            character XML allows; anything else is left to expat. */
        void reference (size_t& p, std::string& to) const
        {
            if (in.substr (p, 2) == "&#")
            {
                auto q = p + 2;
                const bool hex = q < in.size() && in[q] == 'x';
                q += hex ? 1 : 0;

                const auto first = q;
                const auto value = readNumber (in, q, hex);

                if (q > first && q < in.size() && in[q] == ';')
                {
                    if (value == heldCharacterMarker)
                        to.append (heldCharacterMarkerUtf8).append (heldCharacterMarkerUtf8);
                    else if (isXmlCharacter (value))
                        to.append (in.substr (p, q + 1 - p));
                    else if (isStringCharacter (value))
                        to.append (heldCharacterMarkerUtf8).append (juce::String::toHexString ((int) value).toStdString()) += ';';
                    else
                        to += "&#xFFFD;";
                    p = q + 1;
                    return;
                }
            }

            to += in[p++];
        }

        /** At a marker that is part of the text: written twice, so it reads as itself. */
        void doubleMarker (size_t& p, std::string& to) const
        {
            to.append (heldCharacterMarkerUtf8).append (heldCharacterMarkerUtf8);
            p += heldCharacterMarkerUtf8.size();
        }

        /** At the '<' of a start tag: copies it with each repeated attribute left out. */
        void startTag()
        {
            if (++startTags > StoredXmlBounds::maxElements)
            {
                pastABound = true;
                return;
            }

            auto p = pos + 1;
            while (p < in.size() && ! endsName (in[p]))
                ++p;
            out.append (in.substr (pos, p - pos));
            pos = p;
            names.clear();

            for (;;)
            {
                // Where anything does not fit, what was read is copied as it stands.
                const auto stop = [this, &p] { out.append (in.substr (pos, p - pos)); pos = p; };

                while (p < in.size() && isSpace (in[p]))
                    ++p;
                if (p == pos || p == in.size() || in[p] == '>' || in[p] == '/')
                    return stop(); // the end of the tag, or no space before a name

                const auto nameStart = p;
                while (p < in.size() && ! endsName (in[p]))
                    ++p;
                const auto name = in.substr (nameStart, p - nameStart);

                while (p < in.size() && isSpace (in[p]))
                    ++p;
                if (name.empty() || p == in.size() || in[p] != '=')
                    return stop();
                ++p;
                while (p < in.size() && isSpace (in[p]))
                    ++p;
                if (p == in.size() || (in[p] != '"' && in[p] != '\''))
                    return stop();

                const auto quote = in[p++];
                std::string attribute (in.substr (pos, p - pos));
                while (p < in.size() && in[p] != quote && in[p] != '<')
                {
                    if (in[p] == '&')
                        reference (p, attribute);
                    else if (in.substr (p, heldCharacterMarkerUtf8.size()) == heldCharacterMarkerUtf8)
                        doubleMarker (p, attribute);
                    else
                        attribute += in[p++];
                }
                if (p == in.size() || in[p] != quote)
                    return stop();
                attribute += in[p++];

                if (std::find (names.begin(), names.end(), name) == names.end())
                {
                    if ((int) names.size() == StoredXmlBounds::maxAttributes)
                    {
                        pastABound = true;
                        return;
                    }
                    out += attribute;
                    names.push_back (name);
                }
                pos = p;
            }
        }
    };

    /** Builds the element tree from expat's callbacks, within the bounds. */
    struct TreeBuilder
    {
        XML_Parser parser = nullptr;
        std::unique_ptr<juce::XmlElement> root;
        std::vector<juce::XmlElement*> open;
        int elements = 0;
        bool refused = false;

        void refuse()
        {
            refused = true;
            XML_StopParser (parser, XML_FALSE);
        }

        static void XMLCALL startElement (void* self, const XML_Char* name, const XML_Char** attributes)
        {
            auto& b = *static_cast<TreeBuilder*> (self);
            if (b.refused)
                return;

            int count = 0;
            while (attributes[2 * count] != nullptr)
                ++count;

            if ((int) b.open.size() >= StoredXmlBounds::maxDepth || ++b.elements > StoredXmlBounds::maxElements
                || count > StoredXmlBounds::maxAttributes)
                return b.refuse();

            auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
            for (int i = 0; i < count; ++i)
                element->setAttribute (juce::String::fromUTF8 (attributes[2 * i]), withHeldCharacters (attributes[2 * i + 1]));

            auto* raw = element.get();
            if (b.open.empty())
                b.root = std::move (element);
            else
                b.open.back()->addChildElement (element.release());
            b.open.push_back (raw);
        }

        static void XMLCALL endElement (void* self, const XML_Char*)
        {
            auto& b = *static_cast<TreeBuilder*> (self);
            if (! b.refused)
                b.open.pop_back();
        }

        static void XMLCALL startDocumentType (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<TreeBuilder*> (self)->refuse();
        }
    };
}

std::unique_ptr<juce::XmlElement> parseStoredXml (const char* data, size_t numBytes)
{
    if (data == nullptr || numBytes > (size_t) StoredXmlBounds::maxBytes)
        return {};

    std::string text;
    {
        const auto decoded = decodeStoredText (reinterpret_cast<const uint8_t*> (data), numBytes);
        auto rewritten = ExpatInputRewriter (decoded).run();
        // Empty text is no document; expat would say so.
        if (! rewritten.has_value() || rewritten->empty() || rewritten->size() > (size_t) INT_MAX)
            return {};
        text = std::move (*rewritten);
    }

    // The text is UTF-8 by now, whatever its declaration says.
    TreeBuilder builder;
    builder.parser = XML_ParserCreate ("UTF-8");
    if (builder.parser == nullptr)
        return {};

    XML_SetUserData (builder.parser, &builder);
    XML_SetElementHandler (builder.parser, TreeBuilder::startElement, TreeBuilder::endElement);
    XML_SetStartDoctypeDeclHandler (builder.parser, TreeBuilder::startDocumentType);

    // Expat parses from a buffer of its own: the text is moved there and let go before the
    // parse, so that only one copy of it is held while the tree is built.
    const auto size = (int) text.size();
    bool parsed = false;
    if (auto* buffer = XML_GetBuffer (builder.parser, size))
    {
        std::memcpy (buffer, text.data(), text.size());
        std::string().swap (text);
        parsed = XML_ParseBuffer (builder.parser, size, XML_TRUE) == XML_STATUS_OK;
    }
    XML_ParserFree (builder.parser);

    if (! parsed || builder.refused)
        return {};

    return std::move (builder.root);
}
}
