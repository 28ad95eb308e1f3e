// Session state, A/B compare and the preset folder.

#include "PluginProcessor.h"

namespace
{
    constexpr int stateHeaderSize = 8; // "VC2!" and the 32-bit length of the XML text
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

    const auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (text, textLength));
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);
    apvts.replaceState (tree);

    vuSource = (int) tree.getProperty ("vuSource", 0);

    const auto name = tree.getProperty ("presetName").toString();
    currentPresetName = name.isEmpty() ? juce::String ("Default") : name;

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
