// Session state, A/B compare and the preset folder.

#include "PluginProcessor.h"

#include <cmath>

namespace
{
    constexpr int stateHeaderSize = 8; // "VC2!" and the 32-bit length of the XML text
    constexpr const char* stateType = "PARAMETERS";

    /** A stored "value" of "nan" would pass through the parameter's range unchanged (a NaN
        survives every clamp) and reach the audio. A value that is not a finite number makes
        the parameter take its default; every other text converts as the value-tree state
        converts it. */
    void replaceNonFiniteValuesWithDefaults (juce::ValueTree tree, juce::AudioProcessorValueTreeState& apvts)
    {
        // Every child with a parameter's "id" counts, whatever its type: the value-tree
        // state connects them all.
        for (auto child : tree)
        {
            if (! child.hasProperty ("value"))
                continue;

            if (std::isfinite ((float) child.getProperty ("value")))
                continue;

            if (auto* param = apvts.getParameter (child.getProperty ("id").toString()))
                child.setProperty ("value", param->convertFrom0to1 (param->getDefaultValue()), nullptr);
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
    replaceNonFiniteValuesWithDefaults (tree, apvts);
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
