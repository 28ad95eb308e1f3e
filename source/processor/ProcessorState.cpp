// Session state, A/B compare and the preset folder.

#include "PluginProcessor.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{
    constexpr int stateHeaderSize = 8; // "VC2!" and the 32-bit length of the XML text
    constexpr const char* stateType = "PARAMETERS";
    constexpr juce::juce_wchar replacementCharacter = 0xfffd;
    constexpr const char* replacementCharacterUtf8 = "\xef\xbf\xbd"; // the same, as UTF-8

    /** The bytes up to the first zero byte as well-formed UTF-8: each piece that is no
        well-formed sequence (a stray byte, a sequence cut short, an over-long form, a
        surrogate, a value above U+10FFFF) becomes one U+FFFD, as a browser reads it. */
    std::string withValidUtf8 (const uint8_t* s, size_t n)
    {
        std::string out;
        out.reserve (n);

        for (size_t i = 0; i < n && s[i] != 0;)
        {
            const auto lead = s[i];
            if (lead < 0x80)
            {
                out += (char) lead;
                ++i;
                continue;
            }

            int more = 0;                     // continuation bytes the lead byte announces
            uint8_t low = 0x80, high = 0xbf;  // the range the first of them must lie in
            if (lead >= 0xc2 && lead <= 0xdf)
            {
                more = 1;
            }
            else if (lead >= 0xe0 && lead <= 0xef)
            {
                more = 2;
                if (lead == 0xe0) low = 0xa0;  // over-long
                if (lead == 0xed) high = 0x9f; // surrogates
            }
            else if (lead >= 0xf0 && lead <= 0xf4)
            {
                more = 3;
                if (lead == 0xf0) low = 0x90;  // over-long
                if (lead == 0xf4) high = 0x8f; // above U+10FFFF
            }

            size_t end = i + 1;
            for (int k = 0; k < more && end < n && s[end] >= low && s[end] <= high; ++k, ++end)
                low = 0x80, high = 0xbf;

            if (more > 0 && end - i == (size_t) more + 1)
                out.append (reinterpret_cast<const char*> (s + i), end - i);
            else
                out += replacementCharacterUtf8;

            i = end;
        }

        return out;
    }

    /** UTF-16 text (after its byte-order mark) up to the first zero unit; a surrogate without
        its partner and an odd last byte become U+FFFD. */
    juce::String textFromUtf16 (const uint8_t* s, size_t n, bool bigEndian)
    {
        const auto unitAt = [s, bigEndian] (size_t i)
        {
            return bigEndian ? (uint32_t) (s[i] << 8 | s[i + 1]) : (uint32_t) (s[i] | s[i + 1] << 8);
        };
        const auto isHigh = [] (uint32_t u) { return u >= 0xd800 && u <= 0xdbff; };
        const auto isLow = [] (uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; };

        std::vector<juce::juce_wchar> characters;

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

            characters.push_back ((juce::juce_wchar) c);
        }

        if (i + 1 == n)
            characters.push_back (replacementCharacter);

        characters.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (characters.data()));
    }

    /** Stored bytes as text: UTF-16 when they begin with its byte-order mark (either byte
        order), UTF-8 otherwise (a UTF-8 byte-order mark skipped). The text ends at the first
        zero character. What is not well-formed becomes U+FFFD rather than costing the user
        the whole file; it also keeps JUCE's parser from reading past a string that ends
        inside a multi-byte sequence. */
    juce::String decodeStoredText (const char* data, int numBytes)
    {
        auto* s = reinterpret_cast<const uint8_t*> (data);
        auto n = (size_t) numBytes;

        if (n >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (s)
                       || juce::CharPointer_UTF16::isByteOrderMarkBigEndian (s)))
            return textFromUtf16 (s + 2, n - 2, juce::CharPointer_UTF16::isByteOrderMarkBigEndian (s));

        if (n >= 3 && juce::CharPointer_UTF8::isByteOrderMark (s))
        {
            s += 3;
            n -= 3;
        }

        const auto utf8 = withValidUtf8 (s, n);
        return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
    }

    /** JUCE's parser (7.0.5) reads past its text in two ways. A character reference that the
        end of the text cuts off ("&#x1F60" and then the end) makes it step over the
        terminating zero, by exactly one character, and read on from there: one space after
        the text gives that step a place to land, and the parser then meets the zero as
        everywhere else (trailing white space after a document changes nothing). And entities
        declared in a document type are expanded and parsed as strings of their own, which
        no padding reaches: a stored state never has a document type, so text that declares
        one is not read. */
    std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text)
    {
        if (text.contains ("<!DOCTYPE"))
            return {};

        return juce::XmlDocument::parse (text + " ");
    }

    /** Every element's attributes once each, holding well-formed text. JUCE keeps a repeated
        attribute twice; every reader takes the first, but a save would write the last, so a
        state would change on its way through the host. A character reference can name a
        surrogate or a number above U+10FFFF, which a save would write as bytes that are no
        UTF-8. */
    void normaliseAttributes (juce::XmlElement& element)
    {
        juce::StringArray names, values;
        bool changed = false;

        for (int i = 0; i < element.getNumAttributes(); ++i)
        {
            const auto name = element.getAttributeName (i);
            if (names.contains (name))
            {
                changed = true;
                continue;
            }

            const std::string_view value (element.getAttributeValue (i).toRawUTF8(),
                                          element.getAttributeValue (i).getNumBytesAsUTF8());
            const auto valid = withValidUtf8 (reinterpret_cast<const uint8_t*> (value.data()), value.size());
            changed = changed || valid != value;

            names.add (name);
            values.add (juce::String::fromUTF8 (valid.data(), (int) valid.size()));
        }

        if (changed)
        {
            element.removeAllAttributes();
            for (int i = 0; i < names.size(); ++i)
                element.setAttribute (names[i], values[i]);
        }

        for (auto* child : element.getChildIterator())
            normaliseAttributes (*child);
    }

    /** Gives every parameter of the value-tree state a stored value. A parameter without a
        child, or whose child has no "value", would still take its default, but the value-tree
        state would then write that child's first value past the undo manager and a save would
        write it without a value; a value that is not a finite number (a NaN survives every
        clamp) would reach the audio. Each of them gets its default instead. */
    void giveEveryParameterAValue (juce::ValueTree tree, juce::AudioProcessorValueTreeState& apvts)
    {
        const auto defaultOf = [] (juce::RangedAudioParameter& param)
        {
            return param.convertFrom0to1 (param.getDefaultValue());
        };

        // Every child with a parameter's "id" counts, whatever its type: the value-tree
        // state connects them all.
        for (auto child : tree)
            if (auto* param = apvts.getParameter (child.getProperty ("id").toString()))
                if (! child.hasProperty ("value") || ! std::isfinite ((float) child.getProperty ("value")))
                    child.setProperty ("value", defaultOf (*param), nullptr);

        for (auto* p : apvts.processor.getParameters())
        {
            // The processor's own meter parameter belongs to no tree.
            auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
            if (param == nullptr || apvts.getParameter (param->getParameterID()) != param
                || tree.getChildWithProperty ("id", param->getParameterID()).isValid())
                continue;

            juce::ValueTree child ("PARAM");
            child.setProperty ("id", param->getParameterID(), nullptr);
            child.setProperty ("value", defaultOf (*param), nullptr);
            tree.appendChild (child, nullptr);
        }
    }
}

juce::ValueTree QuorvelVCABrommelAudioProcessor::readStoredState (const char* data, int numBytes)
{
    if (data == nullptr || numBytes < 0)
        return {};

    const auto xml = parseXmlSafely (decodeStoredText (data, numBytes));
    // Compared with the constant type, not with apvts.state: the message thread may be
    // replacing the live tree (A/B switch, preset load) while the host restores.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return {};

    normaliseAttributes (*xml);
    auto tree = juce::ValueTree::fromXml (*xml);
    giveEveryParameterAValue (tree, apvts);
    return tree;
}

void QuorvelVCABrommelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto copy = apvts.copyState();
    copy.setProperty ("vuSource", vuSource.load(), nullptr);
    copy.setProperty ("presetName", currentPresetName.get(), nullptr);

    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void QuorvelVCABrommelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < stateHeaderSize + 1)
        return;

    const auto* bytes = static_cast<const char*> (data);

    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return;

    const auto length = (int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length < 1)
        return;

    // The text ends early at a zero character; the reader looks for it, as a zero byte is
    // part of many characters of UTF-16.
    const int available = std::min (length, sizeInBytes - stateHeaderSize);
    const auto tree = readStoredState (bytes + stateHeaderSize, available);
    if (! tree.isValid())
        return;

    // Read while the tree is still ours alone: once it is the live tree, the message
    // thread may write to it.
    const int storedVuSource = tree.getProperty ("vuSource", 0);
    const auto storedName = tree.getProperty ("presetName").toString();

    apvts.replaceState (tree);

    vuSource = storedVuSource;
    currentPresetName = storedName.isEmpty() ? juce::String ("Default") : storedName;

    makeupSettled = false;
    matcherResetRequest = true;

    announceParametersToHost();
}

void QuorvelVCABrommelAudioProcessor::toggleAB()
{
    const auto copy = apvts.copyState();
    juce::ValueTree* target = nullptr;

    if (abSlot != 0)
    {
        slotB = copy;
        abSlot = 0;
        target = &slotA;
    }
    else
    {
        slotA = copy;
        abSlot = 1;
        target = &slotB;
    }

    // The first switch only fills the empty slot: nothing is loaded.
    if (! target->isValid())
        *target = copy;
    else
        apvts.replaceState (*target);

    announceParametersToHost();
}

juce::File QuorvelVCABrommelAudioProcessor::getPresetDirectory() const
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("Quorvel")
                            .getChildFile ("VCA Brommel")
                            .getChildFile ("Presets");

    if (! folder.exists())
        folder.createDirectory();

    return folder;
}
