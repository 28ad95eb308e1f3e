// Session state, A/B compare and the preset folder.

#include "PluginProcessor.h"

#include <cmath>

namespace
{
    constexpr int stateHeaderSize = 8; // "VC2!" and the 32-bit length of the XML text
    constexpr const char* stateType = "PARAMETERS";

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
        juce::StringArray stored;

        // Every child with a parameter's "id" counts, whatever its type: the value-tree
        // state connects them all.
        for (auto child : tree)
        {
            const auto id = child.getProperty ("id").toString();
            auto* param = apvts.getParameter (id);
            if (param == nullptr)
                continue;

            stored.add (id);
            if (! child.hasProperty ("value") || ! std::isfinite ((float) child.getProperty ("value")))
                child.setProperty ("value", defaultOf (*param), nullptr);
        }

        for (auto* p : apvts.processor.getParameters())
        {
            // The processor's own meter parameter belongs to no tree.
            auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
            if (param == nullptr || apvts.getParameter (param->getParameterID()) != param
                || stored.contains (param->getParameterID()))
                continue;

            juce::ValueTree child ("PARAM");
            child.setProperty ("id", param->getParameterID(), nullptr);
            child.setProperty ("value", defaultOf (*param), nullptr);
            tree.appendChild (child, nullptr);
        }
    }
}

juce::ValueTree QuorvelVCABrommelAudioProcessor::readStoredState (const char* text, int numBytes)
{
    // Text that is not valid UTF-8 is no XML document; JUCE's parser would also read past
    // the end of a string that ends inside a multi-byte sequence.
    if (numBytes < 0 || ! juce::CharPointer_UTF8::isValidString (text, numBytes))
        return {};

    const auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (text, numBytes));
    // Compared with the constant type, not with apvts.state: the message thread may be
    // replacing the live tree (A/B switch, preset load) while the host restores.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return {};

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

    const char* text = bytes + stateHeaderSize;
    const int available = std::min (length, sizeInBytes - stateHeaderSize);
    const int textLength = (int) (std::find (text, text + available, '\0') - text);

    const auto tree = readStoredState (text, textLength);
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
    {
        *target = copy;
        return;
    }

    apvts.replaceState (*target);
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
