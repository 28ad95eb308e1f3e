#pragma once

// Builds state blocks byte by byte, so tests can hand the processor blocks that
// JUCE's own writer would never produce.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace brommel_test
{
    /** "VC2!", the little-endian length field, the given bytes, a zero byte. The length
        field is the number of bytes unless given. */
    inline juce::MemoryBlock makeStateBlock (const void* text, size_t numBytes,
                                             std::optional<int32_t> lengthField = std::nullopt)
    {
        juce::MemoryBlock block;
        block.append ("VC2!", 4);
        const auto le = juce::ByteOrder::swapIfBigEndian ((uint32_t) lengthField.value_or ((int32_t) numBytes));
        block.append (&le, 4);
        if (numBytes > 0)
            block.append (text, numBytes);
        const char zero = 0;
        block.append (&zero, 1);
        return block;
    }

    inline juce::MemoryBlock makeStateBlock (const juce::String& text, std::optional<int32_t> lengthField = std::nullopt)
    {
        return makeStateBlock (text.toRawUTF8(), text.getNumBytesAsUTF8(), lengthField);
    }
}
