#pragma once

// The reader of stored XML that comes from outside: a host's state block and a preset file.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace quorvel
{
    /** What a stored document may hold. Ours are about 2 KB, two levels deep, with three
        attributes on the root and two on each of its sixteen children; the bounds leave room
        for far more and keep the work and the memory a document costs small. */
    struct StoredXmlBounds
    {
        static constexpr int maxBytes = 1 << 20; // of the stored text, as handed to the reader
        static constexpr int maxDepth = 32;
        static constexpr int maxAttributes = 64; // on one element, a repeated one counted once
        static constexpr int maxElements = 1024; // in all
    };

    /** Parses stored bytes into an element tree, with expat.

        The bytes are UTF-16 when they begin with its byte-order mark (either byte order),
        UTF-8 when they begin with its byte-order mark; without one, they are ISO-8859-1 or
        US-ASCII when the XML declaration names that encoding (in any case), the two that
        expat knows besides UTF-8 and UTF-16, and UTF-8 otherwise. The text ends at the first
        zero character. What is no well-formed UTF-8 or UTF-16, a byte above 0x7f in US-ASCII,
        and every character that XML does not allow written raw, reads as U+FFFD rather than
        costing the user the whole file. A
        character reference to one (JUCE's writer makes them of control characters) reads as
        that character where a string can hold it, as U+FFFD where not (a surrogate, zero, a
        number above U+10FFFF). The first of a repeated attribute counts. White space before the
        first markup is skipped.

        Gives nothing for more than maxBytes, before anything of it is read or copied. Gives
        nothing for text that is not well-formed XML, that holds a document type (and with it
        any entity but the five predefined ones), or that goes past a bound: the parse stops
        there, before an element beyond it is built, and before expat has seen an element with
        more attributes than the bound or an element beyond it. Text content is not kept: no
        state holds any. */
    std::unique_ptr<juce::XmlElement> parseStoredXml (const char* data, size_t numBytes);
}
