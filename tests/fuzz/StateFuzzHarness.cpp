#include "StateFuzzHarness.h"

#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ProcessorTestAccess.h"

namespace brommel_fuzz
{
namespace
{
    using Processor = QuorvelVCABrommelAudioProcessor;

    juce::MemoryBlock save (Processor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    juce::String describe (const juce::MemoryBlock& block)
    {
        if (block.getSize() < 9)
            return juce::String::toHexString (block.getData(), (int) block.getSize());
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    }

    juce::String beforeAndAfter (const juce::MemoryBlock& before, const juce::MemoryBlock& after)
    {
        return "before: " + describe (before) + "\nafter:  " + describe (after);
    }

    /** A processor and a copy of its state at construction, to which it is set back. */
    struct ReusedProcessor
    {
        Processor p;
        juce::ValueTree initialState;

        ReusedProcessor()
        {
            ProcessorTestAccess::stopTimer (p);
            initialState = p.apvts.copyState();
        }

        Processor& reset()
        {
            p.apvts.replaceState (initialState.createCopy()); // clears the undo history too
            p.vuSource = 0;
            p.currentPresetName = "Default";
            p.matcherResetRequest = false;
            ProcessorTestAccess::makeupSettled (p) = false;
            p.slotA = {};
            p.slotB = {};
            p.abSlot = 0;
            return p;
        }
    };

    /** What a block sets: every parameter, the VU source, the preset name and the root's
        other properties. Two blocks can set the same while their bytes differ: the value-tree
        state writes a parameter's "value" into the tree only once the parameter has moved. */
    juce::String settingsOf (ReusedProcessor& reader, const juce::MemoryBlock& block)
    {
        auto& q = reader.reset();
        q.setStateInformation (block.getData(), (int) block.getSize());

        juce::String s;
        for (auto* param : q.getParameters())
            s << param->getName (32) << "=" << juce::String (param->getValue(), 9) << " ";
        s << "vuSource=" << q.vuSource.load() << " presetName=" << q.currentPresetName.get();

        auto root = q.apvts.copyState();
        for (int i = 0; i < root.getNumProperties(); ++i)
            s << " " << root.getPropertyName (i).toString() << "=" << root.getProperty (root.getPropertyName (i)).toString();
        return s;
    }

    void restore (Processor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    /** The block's framing, written out on its own so the processor can be checked against
        it. Whether the text holds a state is the shared reader's answer, which the state and
        preset tests check case by case. */
    bool framingRejects (const uint8_t* d, size_t n)
    {
        return n < 9 || std::memcmp (d, "VC2!", 4) != 0 || (int32_t) juce::ByteOrder::littleEndianInt (d + 4) < 1;
    }

    struct Checker
    {
        std::string failure;

        bool expect (bool condition, const char* what, const juce::String& detail = {})
        {
            if (! condition && failure.empty())
                failure = std::string (what) + (detail.isEmpty() ? "" : "\n" + detail.toStdString());
            return condition;
        }
    };

    /** A slot's full contents as text, for a report. An empty slot gives an empty string. */
    juce::String slotText (const juce::ValueTree& slot)
    {
        return slot.isValid() ? slot.toXmlString() : juce::String();
    }

    /** Whether a slot still holds what a copy taken earlier holds; a ValueTree compares by
        object, not by contents. */
    bool slotKept (const juce::ValueTree& slot, const juce::ValueTree& earlierCopy)
    {
        return slot.isValid() ? slot.isEquivalentTo (earlierCopy) : ! earlierCopy.isValid();
    }

    /** Whether a processor set back to its state at construction takes a block. */
    bool takes (ReusedProcessor& reader, const juce::MemoryBlock& block)
    {
        auto& q = reader.reset();
        q.setStateInformation (block.getData(), (int) block.getSize());
        return q.matcherResetRequest.load();
    }

    /** Hands a block to the processor and checks what a restore must and must not do;
        `before` is what the processor saves before it. */
    void restoreAndCheck (Processor& p, ReusedProcessor& reader, const juce::MemoryBlock& before,
                          const uint8_t* d, size_t n, Checker& check)
    {
        const auto abSlot = p.abSlot;
        const auto slotA = p.slotA.createCopy(), slotB = p.slotB.createCopy();

        // Raised by a restore that takes the block, and by nothing else.
        p.matcherResetRequest = false;
        p.setStateInformation (d, (int) n);
        const bool restored = p.matcherResetRequest.load();

        if (! (p.abSlot == abSlot && slotKept (p.slotA, slotA) && slotKept (p.slotB, slotB)))
            check.expect (false, "a restore touched the A/B slots",
                          "A before: " + slotText (slotA) + "\nA after:  " + slotText (p.slotA)
                              + "\nB before: " + slotText (slotB) + "\nB after:  " + slotText (p.slotB));

        if (! restored)
        {
            const auto after = save (p);
            check.expect (after == before, "a rejected block changed the saved state", beforeAndAfter (before, after));
            return;
        }

        check.expect (! framingRejects (d, n), "a block with broken framing was restored");
        check.expect (p.currentPresetName.get().isNotEmpty(), "restore left an empty preset name");
        check.expect (! ProcessorTestAccess::makeupSettled (p).load(), "restore left the glide settled");
        check.expect (! p.undoManager.canUndo() && ! p.undoManager.canRedo(), "restore kept the undo history");

        const auto first = save (p);
        check.expect (takes (reader, first), "a fresh processor refused a saved state", describe (first));
        restore (p, first);
        const auto second = save (p);
        check.expect (second == first || settingsOf (reader, second) == settingsOf (reader, first),
                      "save, restore, save did not give the same block", beforeAndAfter (first, second));
    }

    enum class PresetKind { regularFile, fifo, linkToDevZero, folder };

    /** Puts a preset of the given kind at the path, in a folder of its own. */
    void makePreset (const juce::File& path, PresetKind kind, const uint8_t* d, size_t n)
    {
        path.getParentDirectory().createDirectory();
        const auto name = path.getFullPathName().toStdString();

        switch (kind)
        {
            case PresetKind::regularFile:   path.appendData (d, n); break;
            case PresetKind::fifo:          ::mkfifo (name.c_str(), 0600); break;
            case PresetKind::linkToDevZero: ::symlink ("/dev/zero", name.c_str()); break;
            case PresetKind::folder:        ::mkdir (name.c_str(), 0700); break;
        }
    }

    /** Reads a preset file as the preset menu does, and loads it as the editor does. */
    void loadPresetAndCheck (Processor& p, ReusedProcessor& reader, const juce::File& path, PresetKind kind,
                             const uint8_t* d, size_t n, Checker& check)
    {
        // Gone at the end of the case: the fuzzer never tears the runner down.
        struct Cleanup { juce::File folder; ~Cleanup() { folder.deleteRecursively(); } };
        const Cleanup cleanup { path.getParentDirectory() };

        makePreset (path, kind, d, n);
        const auto tree = p.readPresetFile (path);

        if (kind != PresetKind::regularFile)
        {
            check.expect (! tree.isValid() && ! Processor::isReadablePresetFile (path), "what is no regular file was read as a preset");
            return;
        }

        const auto text = p.readStoredState (reinterpret_cast<const char*> (d), (int) n);
        check.expect (tree.isValid() == text.isValid() && (! tree.isValid() || tree.isEquivalentTo (text)),
                      "the preset file reads otherwise than its text");
        if (! tree.isValid())
            return;

        p.apvts.replaceState (tree);
        const auto saved = save (p);
        check.expect (takes (reader, saved), "a fresh processor refused the state saved after a preset", describe (saved));

        // Saved as a preset, as the editor writes one.
        auto copy = p.apvts.copyState();
        copy.setProperty ("vuSource", p.vuSource.load(), nullptr);
        check.expect (copy.createXml()->writeTo (path) && p.readPresetFile (path).isValid(),
                      "a preset saved after loading a preset does not load", copy.toXmlString());
    }

    /** Reads the program of the odd mode byte by byte; runs dry as zeros. */
    struct Reader
    {
        const uint8_t* d;
        size_t n, pos = 0;

        bool more() const { return pos < n; }
        uint8_t next() { return pos < n ? d[pos++] : 0; }
    };

    bool parametersMatchSlot (Processor& p, const juce::ValueTree& slot)
    {
        for (auto* param : p.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
            if (ranged == nullptr || ranged->getParameterID() == "grmeter")
                continue;

            const auto child = slot.getChildWithProperty ("id", ranged->getParameterID());
            if (! child.isValid())
                continue;

            // A child without "value" leaves the parameter at its default.
            const auto stored = (float) child.getProperty ("value", ranged->convertFrom0to1 (ranged->getDefaultValue()));
            const auto expected = ranged->convertFrom0to1 (ranged->convertTo0to1 (stored));
            if (std::abs (p.apvts.getRawParameterValue (ranged->getParameterID())->load() - expected) > 1e-4f)
                return false;
        }
        return true;
    }

    void runProgram (Processor& p, ReusedProcessor& reader, Reader in, Checker& check)
    {
        std::vector<juce::MemoryBlock> saved;

        for (int step = 0; step < 64 && in.more() && check.failure.empty(); ++step)
        {
            switch (in.next() % 8)
            {
                case 0: // A/B switch
                {
                    const int wasSlot = p.abSlot;
                    // A copy: the slot itself may be changed by the switch, which would
                    // make comparing against it pass whatever was loaded.
                    const auto target = (wasSlot != 0 ? p.slotA : p.slotB).createCopy();
                    juce::NamedValueSet targetProperties;
                    for (int i = 0; i < target.getNumProperties(); ++i)
                        targetProperties.set (target.getPropertyName (i), target.getProperty (target.getPropertyName (i)));
                    // The switch's copy flushes pending parameter values into the tree, and
                    // so into the undo history, as the value-tree state's own timer would.
                    p.apvts.copyState();
                    const auto hadHistory = p.undoManager.canUndo();

                    p.toggleAB();

                    check.expect (p.abSlot == 1 - wasSlot, "the switch did not change the selection");
                    check.expect (p.slotA.isValid() && p.slotB.isValid(), "a slot is still empty after a switch");
                    if (target.isValid())
                    {
                        // The loaded tree may gain the "value" of a parameter that moved: the
                        // value-tree state writes values into its tree only then.
                        check.expect (p.apvts.state.getNumProperties() == targetProperties.size(), "the switch did not load the other slot");
                        for (int i = 0; i < targetProperties.size(); ++i)
                            check.expect (p.apvts.state.getProperty (targetProperties.getName (i)) == targetProperties.getValueAt (i),
                                          "the switch did not load the other slot's properties");
                        check.expect (parametersMatchSlot (p, target), "parameters differ from the loaded slot");
                        check.expect (! p.undoManager.canUndo(), "loading a slot kept the undo history");
                    }
                    else
                    {
                        check.expect (p.undoManager.canUndo() == hadHistory, "the first switch changed the undo history");
                    }
                    break;
                }

                case 1:
                    saved.push_back (save (p));
                    if (saved.size() > 4)
                        saved.erase (saved.begin());
                    break;

                case 2: // restore a saved block: it must come back exactly
                {
                    if (saved.empty())
                        break;
                    const auto& block = saved[(size_t) in.next() % saved.size()];
                    restore (p, block);
                    const auto after = save (p);
                    check.expect (after == block || settingsOf (reader, after) == settingsOf (reader, block),
                                  "a saved block did not restore to itself", beforeAndAfter (block, after));
                    break;
                }

                case 3: // restore a damaged copy of a saved block
                {
                    if (saved.empty())
                        break;
                    auto block = saved[(size_t) in.next() % saved.size()];
                    const auto where = ((size_t) in.next() << 8 | in.next()) % block.getSize();
                    block[where] = (char) in.next();
                    if (in.next() & 1)
                        block.setSize (where + 1);
                    restoreAndCheck (p, reader, save (p), static_cast<const uint8_t*> (block.getData()), block.getSize(), check);
                    break;
                }

                case 4: // a parameter change, as from the editor or host automation
                {
                    auto& params = p.getParameters();
                    auto* param = params[(int) (in.next() % (uint8_t) (params.size() - 1))];
                    param->setValueNotifyingHost ((float) in.next() / 255.0f);
                    break;
                }

                case 5:
                    p.vuSource = (int) (int8_t) in.next();
                    break;

                case 6: // a preset name, with characters that need escaping in XML; never
                {       // empty, as a restore would turn that into "Default"
                    static const char* const pieces[] = { "a", "Z", " ", "<", "&", "\"", "'", "\xc3\xa9", "\t", "]]>", "\n" };
                    juce::String name;
                    for (int i = 1 + in.next() % 6; i > 0; --i)
                        name += juce::String::fromUTF8 (pieces[in.next() % std::size (pieces)]);
                    p.currentPresetName = name;
                    break;
                }

                case 7: // the editor's width, recorded in the undo history, or an undo
                    if (in.next() & 1)
                    {
                        p.undoManager.beginNewTransaction();
                        p.apvts.state.setProperty ("uiWidth", 735 + in.next() * 4, &p.undoManager);
                    }
                    else
                    {
                        p.undoManager.undo();
                    }
                    break;

                default:
                    break;
            }

            check.expect (p.abSlot == 0 || p.abSlot == 1, "the selected slot is neither A nor B");
            check.expect (p.slotA.isValid() == p.slotB.isValid(), "only one slot is filled");
            check.expect (p.apvts.state.getType().toString().equalsIgnoreCase ("PARAMETERS"), "the live tree lost its type");
        }
    }
}

struct StateCaseRunner::Processors
{
    ReusedProcessor tested, reader;
    const juce::MemoryBlock initialBlock = save (tested.reset());
    const juce::File presetPath = juce::File::createTempFile ({}).getChildFile ("Preset.xml");
};

StateCaseRunner::StateCaseRunner() : processors (std::make_unique<Processors>()) {}
StateCaseRunner::~StateCaseRunner() = default;

std::string StateCaseRunner::run (const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};

    auto& p = processors->tested.p;
    Checker check;

    if (data[0] % 4 == 0)
        restoreAndCheck (p, processors->reader, processors->initialBlock, data + 1, size - 1, check);
    else if (data[0] % 4 == 2)
        loadPresetAndCheck (p, processors->reader, processors->presetPath, (PresetKind) (data[0] >> 2 & 3), data + 1, size - 1, check);
    else
        runProgram (p, processors->reader, Reader { data + 1, size - 1 }, check);

    // Set back at the end rather than at the start, so that what a case allocates is freed
    // within the same case: the fuzzer takes a case that frees less than it allocates for a
    // leak and runs it again to find out.
    processors->tested.reset();
    processors->reader.reset();
    return check.failure;
}
}
