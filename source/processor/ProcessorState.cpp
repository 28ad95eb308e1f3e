// Session state, A/B compare, the preset folder and the reading of preset files.

#include "PluginProcessor.h"
#include "StoredXml.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr int stateHeaderSize = 8; // "VC2!" and the 32-bit length of the XML text

    static_assert (QuorvelVCABrommelAudioProcessor::maxPresetFileBytes == quorvel::StoredXmlBounds::maxBytes,
                   "a preset file is read whole, as the text of a state block is");
    constexpr const char* stateType = "PARAMETERS";

    int countElements (const juce::ValueTree& tree)
    {
        int count = 1;
        for (const auto& child : tree)
            count += countElements (child);
        return count;
    }

    /** Whether the tree stays within the reader's bounds once the plug-in has saved it: a save
        adds "vuSource" and "presetName" to the root and the editor "uiWidth". So every state
        the reader takes, it takes again after a save. */
    bool staysWithinTheBounds (const juce::ValueTree& tree)
    {
        using Bounds = quorvel::StoredXmlBounds;

        int rootAttributes = tree.getNumProperties();
        for (const char* name : { "uiWidth", "vuSource", "presetName" })
            rootAttributes += tree.hasProperty (name) ? 0 : 1;

        // Only the root's children may have gained a "value".
        for (const auto& child : tree)
            if (child.getNumProperties() > Bounds::maxAttributes)
                return false;

        return rootAttributes <= Bounds::maxAttributes && countElements (tree) <= Bounds::maxElements;
    }

    /** What fstat or stat tells of a file that readPresetFile reads. */
    bool isSmallRegularFile (const struct stat& info)
    {
        return S_ISREG (info.st_mode) && info.st_size <= QuorvelVCABrommelAudioProcessor::maxPresetFileBytes;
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

    const auto xml = quorvel::parseStoredXml (data, (size_t) numBytes);
    // Compared with the constant type, not with apvts.state: the message thread may be
    // replacing the live tree (A/B switch, preset load) while the host restores.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return {};

    auto tree = juce::ValueTree::fromXml (*xml);
    giveEveryParameterAValue (tree, apvts);
    return staysWithinTheBounds (tree) ? tree : juce::ValueTree();
}

bool QuorvelVCABrommelAudioProcessor::isReadablePresetFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && isSmallRegularFile (info);
}

juce::ValueTree QuorvelVCABrommelAudioProcessor::readPresetFile (const juce::File& file)
{
    // Looked at before it is opened: opening a FIFO waits for a writer, and opening a device
    // may do more than reading from it would.
    if (! isReadablePresetFile (file))
        return {};

    // Opened without waiting and looked at once more: the path may name something else now.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};

    std::string bytes;
    struct stat info {};
    bool complete = ::fstat (fd, &info) == 0 && isSmallRegularFile (info);
    if (complete)
        bytes.reserve ((size_t) info.st_size);

    // Not much past the cap, for a file that has grown since.
    char chunk[16384];
    while (complete && (juce::int64) bytes.size() <= maxPresetFileBytes)
    {
        const auto got = ::read (fd, chunk, sizeof (chunk));
        if (got > 0)
            bytes.append (chunk, (size_t) got);
        else if (got == 0)
            break;
        else if (errno != EINTR)
            complete = false;
    }
    ::close (fd);

    if (! complete || (juce::int64) bytes.size() > maxPresetFileBytes)
        return {};

    return readStoredState (bytes.data(), (int) bytes.size());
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
