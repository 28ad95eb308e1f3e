// Session state block, A/B compare and the preset folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>
#include <optional>

#include "HostLayer.h"
#include "ProcessorTestAccess.h"
#include "StateTestSupport.h"
#include "StoredXml.h"
#include "TemporaryHome.h"

using Processor = QuorvelVCABrommelAudioProcessor;
using Access = ProcessorTestAccess;
using namespace brommel_test;

namespace
{
    // Pairs a parameter id with its default in the parameter's own units, not the normalised 0..1
    // range, so it compares directly with paramValue and with the "value" attributes a save
    // writes.
    struct ParamDefault
    {
        const char* id;
        float value;
    };

    // Host order and default of every parameter the value-tree state owns.
    const ParamDefault defaults[] = {
        { "bypass", 0.0f },   { "oversampling", 0.0f }, { "threshold", 0.0f }, { "ratio", 2.0f },
        { "attack", 10.0f },  { "release", 0.3f },      { "autorelease", 1.0f }, { "crest", 50.0f },
        { "knee", 1.0f },     { "thrust", 50.0f },      { "gain", 0.0f },      { "automakeup", 0.0f },
        { "mix", 100.0f },    { "thd", 0.0f },          { "output", 0.0f },
    };

    // Skips the 8 header bytes (magic and length) and drops the trailing zero, so a 20-byte block
    // yields 11 bytes of text; it trusts the block to follow the makeStateBlock layout and hold at
    // least 9 bytes.
    juce::String blockText (const juce::MemoryBlock& block)
    {
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    }

    // Reads the atomic raw value in the parameter's own units, so a threshold set to -20 reads
    // back as -20, not as its normalised position.
    float paramValue (Processor& p, const char* id)
    {
        return p.apvts.getRawParameterValue (id)->load();
    }

    // Maps the value into 0..1 through the parameter's own range before notifying, so callers pass
    // real units; the tree is not updated by this call, which is why tests flush with copyState or
    // rely on the save reading live values.
    void setParam (Processor& p, const char* id, float value)
    {
        auto* param = p.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    // Looks up the slot child whose "id" property matches; a missing child gives an invalid tree
    // and an empty property, which converts to 0.
    float slotValue (const juce::ValueTree& slot, const char* id)
    {
        return (float) slot.getChildWithProperty ("id", id).getProperty ("value");
    }

    // Single-line XML text of a tree, so whole trees with their properties, children and child
    // order compare as one string.
    juce::String treeXml (const juce::ValueTree& tree)
    {
        return tree.toXmlString (juce::XmlElement::TextFormat().singleLine());
    }

    /** Everything a restore may touch, so a rejected block can be shown to change nothing. */
    struct Snapshot
    {
        juce::String tree;
        // Raw parameter values in the order of `defaults`, covering values the tree text may not
        // hold yet.
        std::vector<float> params;
        int vuSource;
        juce::String presetName;
        bool canUndo, canRedo;
        // Catches a restore that adds or drops stored undo commands even when canUndo and canRedo
        // stay the same.
        int undoUnits;
        bool resetRequest, settled;

        // Takes the tree text and the raw parameter values separately, because a parameter change
        // can reach the atomics before it reaches the tree.
        static Snapshot of (Processor& p)
        {
            Snapshot s;
            s.tree = treeXml (p.apvts.state);
            for (auto& d : defaults)
                s.params.push_back (paramValue (p, d.id));
            s.vuSource = p.vuSource.load();
            s.presetName = p.currentPresetName.get();
            s.canUndo = p.undoManager.canUndo();
            s.canRedo = p.undoManager.canRedo();
            s.undoUnits = p.undoManager.getNumberOfUnitsTakenUpByStoredCommands();
            s.resetRequest = p.matcherResetRequest.load();
            s.settled = Access::makeupSettled (p).load();
            return s;
        }

        // Field-by-field comparison; tests wrap it in EXPECT_TRUE, so a failure does not say which
        // field differed.
        bool operator== (const Snapshot& o) const
        {
            return tree == o.tree && params == o.params && vuSource == o.vuSource && presetName == o.presetName
                   && canUndo == o.canUndo && canRedo == o.canRedo && undoUnits == o.undoUnits
                   && resetRequest == o.resetRequest && settled == o.settled;
        }
    };

    /** A processor that is far from its construction state in every respect a restore touches. */
    void makeNonDefault (Processor& p)
    {
        setParam (p, "threshold", -20.0f);
        setParam (p, "ratio", 4.0f);
        p.vuSource = 2;
        p.currentPresetName = "Keep me";
        // Opens a transaction and records an undoable change, so a restore that clears the history
        // shows as canUndo turning false.
        p.undoManager.beginNewTransaction();
        p.apvts.state.setProperty ("uiWidth", 1100, &p.undoManager);
        p.apvts.copyState(); // flush the parameter values into the tree
        // Cleared here so a restore that requests a matcher reset shows the flag turning true.
        p.matcherResetRequest = false;
        // Set here so a restore that clears the settled flag is visible.
        Access::makeupSettled (p) = true;
        // In a helper returning void, a failed ASSERT returns only from this helper, and gtest
        // records the failure for the calling test.
        ASSERT_TRUE (p.undoManager.canUndo());
    }
}

//==============================================================================
TEST (StateSave, FreshBlockHasHeaderDefaultsAndNoEditorWidth)
{
    Processor p;
    juce::MemoryBlock block;
    // If the save appended instead of replacing, the block would begin with 4000 zero bytes and
    // the magic check below would fail.
    block.setSize (4000, true); // earlier contents must be replaced, not appended to
    p.getStateInformation (block);

    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    const auto size = block.getSize();
    // Guarantees the 8-byte header, at least one text byte and the terminator before any index is
    // read.
    ASSERT_GT (size, 9u);

    EXPECT_EQ (0, std::memcmp (bytes, "VC2!", 4));
    // Decodes the little-endian length by hand, independent of the writer's byte-order helper; the
    // top byte is cast first so a value of 0x80 or more is not shifted into an int's sign bit.
    const uint32_t length = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
    // The length counts only the text: the block size minus 8 header bytes and 1 trailing zero.
    EXPECT_EQ (length, size - 9);
    EXPECT_EQ (bytes[size - 1], 0);
    // With no zero byte inside the counted text, a reader that stops at the first zero still sees
    // every byte.
    EXPECT_EQ (nullptr, std::memchr (bytes + 8, 0, length)) << "no zero byte inside the text";

    const auto text = blockText (block);
    // Declaration and root on one line, joined by a single space, as the single-line text format
    // writes them.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS ")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    // Exactly two root attributes, in this order; "uiWidth" is absent because a fresh processor
    // never set it.
    ASSERT_EQ (xml->getNumAttributes(), 2);
    EXPECT_EQ (xml->getAttributeName (0), "vuSource");
    EXPECT_EQ (xml->getAttributeValue (0), "0");
    EXPECT_EQ (xml->getAttributeName (1), "presetName");
    EXPECT_EQ (xml->getAttributeValue (1), "Default");
    EXPECT_FALSE (xml->hasAttribute ("uiWidth"));

    // One child per entry in `defaults`, 15 in all, and no extra children.
    ASSERT_EQ (xml->getNumChildElements(), (int) std::size (defaults));
    for (auto& d : defaults)
    {
        const auto* child = xml->getChildByAttribute ("id", d.id);
        ASSERT_NE (child, nullptr) << d.id;
        EXPECT_EQ (child->getTagName(), "PARAM");
        // Each PARAM carries only its "id" and "value".
        EXPECT_EQ (child->getNumAttributes(), 2) << d.id;
        EXPECT_NEAR (child->getDoubleAttribute ("value"), d.value, 1e-6) << d.id;
    }
    // A child with id "grmeter" must not be written.
    EXPECT_EQ (xml->getChildByAttribute ("id", "grmeter"), nullptr);
}

TEST (StateSave, RepeatedSavesAreIdenticalAndLeaveTheLiveTreeAlone)
{
    Processor p;
    // Both values live outside the tree; the save must take them from the processor's own fields.
    p.vuSource = 1;
    p.currentPresetName = "Drums";

    juce::MemoryBlock first, second;
    p.getStateInformation (first);
    p.getStateInformation (second);

    // Two saves with nothing changed in between must give byte-identical blocks.
    EXPECT_EQ (first, second);
    // The save adds these to the copy it writes, not to the live tree.
    EXPECT_FALSE (p.apvts.state.hasProperty ("vuSource"));
    EXPECT_FALSE (p.apvts.state.hasProperty ("presetName"));

    const auto xml = juce::parseXML (blockText (first));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("vuSource"), 1);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Drums");
}

// JUCE's writer turns a character that XML does not allow into a character reference; the
// reader gives it back, so a name a user pasted survives the host's session and a preset file.
TEST (StateSave, EveryPresetNameComesBackAsItWasSaved)
{
    // Kept alive for the whole loop, so getPresetDirectory resolves inside its folder, as the
    // PresetFolder tests show.
    const TemporaryHome home;
    const juce::juce_wchar privateUse = 0xe000;

    // Covers control characters, tab and vertical tab, the code points U+FFFE and U+FFFF,
    // private-use characters around plain text, and the XML-special characters & < > ".
    const juce::String names[] = {
        juce::String::charToString (1) + "Kick" + juce::String::charToString (0x1f),
        "tab\tand" + juce::String::charToString (0x0b) + "vertical tab",
        juce::String::charToString (0xfffe) + juce::String::charToString (0xffff),
        juce::String::charToString (privateUse) + "1;" + juce::String::charToString (privateUse),
        juce::String::charToString (privateUse) + juce::String::charToString (privateUse) + "x",
        "caf" + juce::String::charToString (0xe9) + " & <Bus> \"1\"",
    };

    for (const auto& name : names)
    {
        juce::String shown;
        for (auto c : name)
            shown << (c >= 0x20 && c < 0x7f ? juce::String::charToString (c) : "\\u" + juce::String::toHexString ((int) c));
        SCOPED_TRACE (shown);

        // A fresh pair of processors per name, so nothing carries over from an earlier name.
        Processor saving;
        saving.currentPresetName = name;
        juce::MemoryBlock block;
        saving.getStateInformation (block);

        Processor restored;
        restored.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (restored.currentPresetName.get(), name);

        // Second path: the same name written into a preset file through the tree's own XML writer,
        // then read back with readPresetFile.
        auto preset = saving.apvts.copyState();
        preset.setProperty ("presetName", name, nullptr);
        // Written into the preset folder itself, under the temporary home.
        const auto file = saving.getPresetDirectory().getChildFile ("Named.xml");
        ASSERT_TRUE (preset.createXml()->writeTo (file));
        EXPECT_EQ (restored.readPresetFile (file).getProperty ("presetName").toString(), name);
    }
}

TEST (StateSave, CarriesParameterValuesNotYetFlushedToTheTree)
{
    Processor p;
    // The value reaches the parameter's atomic before the tree.
    setParam (p, "threshold", -12.5f); // no timer has run since: the tree still holds 0

    juce::MemoryBlock block;
    // Passes only if the save writes the live parameter values rather than the tree's stale copy.
    p.getStateInformation (block);
    const auto xml = juce::parseXML (blockText (block));
    ASSERT_NE (xml, nullptr);
    EXPECT_NEAR (xml->getChildByAttribute ("id", "threshold")->getDoubleAttribute ("value"), -12.5, 1e-5);
}

TEST (StateSave, EditorWidthOnTheLiveTreeTravelsWithTheBlock)
{
    Processor p;
    // Set on the live tree without undo; the save carries it over as a root attribute.
    p.apvts.state.setProperty ("uiWidth", 1234, nullptr);

    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto xml = juce::parseXML (blockText (block));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("uiWidth"), 1234);
}

//==============================================================================
namespace
{
    // One restore scenario: `rootAttributes` is pasted raw into the root's start tag, followed by
    // what the restore must leave.
    struct RestoreCase
    {
        const char* name;
        const char* rootAttributes;
        int expectedVuSource;
        const char* expectedPresetName;
    };

    // Traced rows: "2dB" reads its leading digits as 2, "abc" reads as 0, an empty or missing name
    // falls back to "Default", out-of-range sources such as 7 and -3 are kept unchecked, and for a
    // repeated attribute the first value wins.
    const RestoreCase restoreCases[] = {
        { "both present", R"(vuSource="2" presetName="Vocal Bus")", 2, "Vocal Bus" },
        { "neither present", "", 0, "Default" },
        { "empty name", R"(vuSource="1" presetName="")", 1, "Default" },
        { "source out of range kept", R"(vuSource="7" presetName="x")", 7, "x" },
        { "negative source kept", R"(vuSource="-3")", -3, "Default" },
        { "source without digits", R"(vuSource="abc")", 0, "Default" },
        { "source with trailing text", R"(vuSource="2dB")", 2, "Default" },
        // A reference to no character a string can hold (a surrogate, a number above
        // U+10FFFF) reads as U+FFFD, as such bytes written raw do; one to a character that XML
        // does not allow but a string holds (JUCE writes control characters so) reads as it.
        { "references to no character", R"(presetName="a&#xD800;b&#x110000;c&#1;d&#xFFFE;e&#0;f")", 0,
          "a\xef\xbf\xbd" "b\xef\xbf\xbd" "c\x01" "d\xef\xbf\xbe" "e\xef\xbf\xbd" "f" },
        { "the first of a repeated attribute counts", R"(vuSource="2" presetName="x" vuSource="1" presetName="y")", 2, "x" },
    };
}

TEST (StateRestore, SetsSourceNameAndParametersClearsUndoAndRestartsLearning)
{
    for (const auto& c : restoreCases)
    {
        SCOPED_TRACE (c.name);
        Processor p;
        // Starts from threshold -20, ratio 4, a preset name and undo history, so most restored
        // values differ from the state before.
        makeNonDefault (p);

        // Only threshold and mix are present, so ratio shows how a parameter missing from the
        // block is treated.
        const auto block = makeStateBlock (juce::String ("<PARAMETERS ") + c.rootAttributes + ">"
                                           + R"(<PARAM id="threshold" value="-7.5"/><PARAM id="mix" value="40"/>)"
                                           + "</PARAMETERS>");
        p.setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (p.vuSource.load(), c.expectedVuSource);
        EXPECT_EQ (p.currentPresetName.get(), c.expectedPresetName);
        EXPECT_FLOAT_EQ (paramValue (p, "threshold"), -7.5f);
        EXPECT_FLOAT_EQ (paramValue (p, "mix"), 40.0f);
        EXPECT_FLOAT_EQ (paramValue (p, "ratio"), 2.0f) << "a parameter missing from the block takes its default";
        // A restore clears undo and redo, requests a matcher reset and clears the settled flag,
        // for every row.
        EXPECT_FALSE (p.undoManager.canUndo());
        EXPECT_FALSE (p.undoManager.canRedo());
        EXPECT_TRUE (p.matcherResetRequest.load());
        EXPECT_FALSE (Access::makeupSettled (p).load());
    }
}

namespace
{
    using Bounds = quorvel::StoredXmlBounds;

    /** A state with "vuSource" 2 and threshold -3, and more: `rootAttributes` more attributes
        on the root, `fillers` more empty children and a chain of `depth` nested elements. */
    juce::MemoryBlock grownState (int rootAttributes, int fillers, int depth)
    {
        juce::String text ("<PARAMETERS vuSource=\"2\"");
        // The root carries "vuSource" plus these, 1 + rootAttributes in all; a save adds
        // "presetName" and "uiWidth", so the root of what it writes holds rootAttributes + 3.
        for (int i = 0; i < rootAttributes; ++i)
            text << " a" << i << "=\"1\"";
        // Elements counted: root, one PARAM, `fillers` and `depth`, so (0, 3, 2) gives 7; the <a>
        // chain sits under the root, so nesting reaches depth + 1 levels.
        text << R"(><PARAM id="threshold" value="-3"/>)" << juce::String::repeatedString ("<x/>", fillers)
             << juce::String::repeatedString ("<a>", depth) << juce::String::repeatedString ("</a>", depth);
        return makeStateBlock (text + "</PARAMETERS>");
    }

    /** A state padded with white space after its root to `size` bytes of text. */
    juce::MemoryBlock paddedTo (const juce::String& state, int size)
    {
        // The UTF-8 text is padded with spaces to exactly `size` bytes, so the block's text is
        // `size` bytes long; callers pass sizes above the state's length.
        std::string text = state.toStdString();
        text.resize ((size_t) size, ' ');
        return makeStateBlock (text.data(), text.size());
    }
}

TEST (StateRestore, RejectedBlocksChangeNothing)
{
    const juce::String valid = R"(<PARAMETERS vuSource="1"><PARAM id="threshold" value="-3"/></PARAMETERS>)";

    struct Rejected
    {
        const char* name;
        juce::MemoryBlock block;
    };

    // Overwrites only the 4 magic bytes; length field, text and terminator stay valid.
    auto withMagic = [&] (const char* magic)
    {
        auto b = makeStateBlock (valid);
        std::memcpy (b.getData(), magic, 4);
        return b;
    };

    // Passes the C string's bytes unconverted, so a lone lead byte such as \xc3 reaches the block
    // as written.
    auto rawBlock = [] (const char* bytes) { return makeStateBlock (bytes, std::strlen (bytes)); };

    // The text is a zero byte followed by the valid state; the length field counts both, 1 + the
    // valid text's byte count.
    juce::MemoryBlock withLeadingZero;
    withLeadingZero.append ("\0", 1);
    withLeadingZero.append (valid.toRawUTF8(), valid.getNumBytesAsUTF8());
    withLeadingZero = makeStateBlock (withLeadingZero.getData(), withLeadingZero.getSize());

    // The length field is overridden while the full text stays in the block: 0, -1 and the most
    // negative int32 claim no usable text, and 5 makes the reader take only "<PARA". "eight bytes"
    // keeps the header alone, and "empty text" gives a 9-byte block with length 0.
    const Rejected cases[] = {
        { "empty block", {} },
        { "eight bytes", juce::MemoryBlock (makeStateBlock (valid).getData(), 8) },
        { "wrong magic", withMagic ("VC1!") },
        { "magic in other case", withMagic ("vc2!") },
        { "length zero", makeStateBlock (valid, 0) },
        { "length minus one", makeStateBlock (valid, -1) },
        { "length most negative", makeStateBlock (valid, std::numeric_limits<int32_t>::min()) },
        { "empty text", makeStateBlock ("") },
        { "text starts with a zero byte", withLeadingZero },
        { "not xml", makeStateBlock ("hello world") },
        { "unclosed element", makeStateBlock ("<PARAMETERS vuSource=\"1\"><PARAM id=\"threshold\" value=\"-3\"/>") },
        { "unterminated attribute", makeStateBlock ("<PARAMETERS vuSource=\"1/>") },
        { "other root tag", makeStateBlock (R"(<PRESET vuSource="1"><PARAM id="threshold" value="-3"/></PRESET>)") },
        { "root tag with a prefix", makeStateBlock (R"(<XPARAMETERS vuSource="1"/>)") },
        { "cut inside the root tag", makeStateBlock (valid, 5) },
        { "text ends inside a multi-byte character", rawBlock ("<PARAMETERS presetName=\"caf\xc3") },
        { "a document type", makeStateBlock ("<!DOCTYPE p [<!ENTITY e \"x\">]><PARAMETERS vuSource=\"1\">&e;</PARAMETERS>") },
        { "a document type without entities", makeStateBlock ("<!DOCTYPE PARAMETERS><PARAMETERS vuSource=\"1\"/>") },
        { "an undeclared entity", makeStateBlock (R"(<PARAMETERS vuSource="1" presetName="&bogus;"/>)") },
        { "nested deeper than the bound", grownState (0, 0, Bounds::maxDepth) },
        { "more attributes on one element than the bound", grownState (Bounds::maxAttributes, 0, 0) },
        { "more elements than the bound", grownState (0, Bounds::maxElements - 1, 0) },
        // What a save adds (the root's "presetName" and "uiWidth", a child for each parameter)
        // would take these past the bounds, and the next restore would refuse the saved state.
        { "root attributes that a save takes past the bound", grownState (Bounds::maxAttributes - 2, 0, 0) },
        { "elements that a restore takes past the bound", grownState (0, Bounds::maxElements - 15, 0) },
        { "text one byte longer than the cap", paddedTo (valid, Bounds::maxBytes + 1) },
    };

    // Each case starts from the same far-from-default processor, so any change a rejected block
    // makes shows in the snapshot.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Processor p;
        makeNonDefault (p);
        const auto before = Snapshot::of (p);

        p.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_TRUE (Snapshot::of (p) == before);
    }

    // No data at all, with a size that claims there is some.
    Processor p;
    makeNonDefault (p);
    const auto before = Snapshot::of (p);
    // A null pointer with a positive size must be refused before anything is read.
    p.setStateInformation (nullptr, 100);
    // A negative size with a real pointer must likewise leave everything as it was.
    p.setStateInformation (valid.toRawUTF8(), -5);
    EXPECT_TRUE (Snapshot::of (p) == before);
}

TEST (StateRestore, AcceptedUnusualBlocks)
{
    const juce::String valid = R"(<PARAMETERS vuSource="2"><PARAM id="threshold" value="-3"/></PARAMETERS>)";
    // Byte count of the UTF-8 text, used as the exact length field.
    const auto len = (int32_t) valid.getNumBytesAsUTF8();

    struct Accepted
    {
        const char* name;
        juce::MemoryBlock block;
    };

    // Raw block with any length field and any tail after the text; no trailing zero unless the
    // tail brings one.
    auto withTail = [&] (const juce::String& tail, int32_t lengthField)
    {
        juce::MemoryBlock b;
        b.append ("VC2!", 4);
        const auto le = juce::ByteOrder::swapIfBigEndian ((uint32_t) lengthField);
        b.append (&le, 4);
        b.append (valid.toRawUTF8(), (size_t) len);
        b.append (tail.toRawUTF8(), tail.getNumBytesAsUTF8());
        return b;
    };

    juce::MemoryBlock zeroThenGarbage;
    {
        // The length covers the text, the zero and the next 8 bytes of the tail, so the count ends
        // inside the garbage; the reader must stop at the zero, right after the valid text.
        zeroThenGarbage = withTail ({}, len + 9);
        const char tail[] = { 0, '<', 'P', 'A', 'R', 'A', 'M', 'E', 'T', 'E' };
        zeroThenGarbage.append (tail, sizeof (tail));
    }

    // Accepted bound arithmetic: maxAttributes - 3 extras give maxAttributes - 2 root attributes,
    // and a save's two more reach exactly maxAttributes; maxElements - 16 fillers give maxElements
    // - 14 elements, and 14 more children reach exactly maxElements. A length of 100000 is cut to
    // the bytes present.
    const Accepted cases[] = {
        { "lower-case root tag",
          makeStateBlock (R"(<parameters vuSource="2"><PARAM id="threshold" value="-3"/></parameters>)") },
        { "mixed-case root tag",
          makeStateBlock (R"(<Parameters vuSource="2"><PARAM id="threshold" value="-3"/></Parameters>)") },
        { "length beyond the block is cut", withTail ({}, 100000) },
        { "no trailing zero byte", withTail ({}, len) },
        { "length shorter than the data: the rest is not read", withTail ("<<not xml", len) },
        { "text ends early at a zero byte", std::move (zeroThenGarbage) },
        { "xml declaration and whitespace", makeStateBlock ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n  " + valid + "\n") },
        { "white space before the declaration", makeStateBlock ("\n  <?xml version=\"1.0\"?>" + valid) },
        { "nested as deep as the bound", grownState (0, 0, Bounds::maxDepth - 1) },
        { "as many root attributes as the bound leaves a save", grownState (Bounds::maxAttributes - 3, 0, 0) },
        { "as many elements as the bound once every parameter has its child", grownState (0, Bounds::maxElements - 16, 0) },
        { "text as long as the cap", paddedTo (valid, Bounds::maxBytes) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Processor p;
        makeNonDefault (p);

        p.setStateInformation (c.block.getData(), (int) c.block.getSize());

        // No case sets "presetName", so every one must end at vuSource 2, threshold -3, "Default"
        // and an empty undo history.
        EXPECT_EQ (p.vuSource.load(), 2);
        EXPECT_FLOAT_EQ (paramValue (p, "threshold"), -3.0f);
        EXPECT_EQ (p.currentPresetName.get(), "Default");
        EXPECT_FALSE (p.undoManager.canUndo());
    }
}

TEST (StateRestore, ValuesThatAreNotNumbersNeverReachTheAudio)
{
    struct Case
    {
        const char* value;
        float expectedMix; // "mix" runs 0..100, default 100
    };

    // Traced expectations: text that is not finite falls back to the default 100, unparseable text
    // reads as 0, 250 and -3 clamp to 100 and 0, and 42.4 lands on 42.
    const Case cases[] = {
        { "nan", 100.0f }, { "-nan", 100.0f }, { "NaN", 100.0f }, { "inf", 100.0f }, { "-inf", 100.0f },
        { "1e999", 100.0f }, { "abc", 0.0f }, { "", 0.0f }, { "250", 100.0f }, { "-3", 0.0f }, { "42.4", 42.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        // Each case runs on a fresh host prepared at 48 kHz with 64-sample blocks.
        BrommelHostLayer host;
        host.prepare (48000.0, 64);
        // The value-tree state takes a child with a parameter's id whatever its tag.
        const auto block = makeStateBlock (juce::String (R"(<PARAMETERS><PARAM id="mix" value=")") + c.value
                                           + R"("/><OTHER id="gain" value=")" + c.value + R"("/></PARAMETERS>)");
        host.restoreState (block);

        auto& p = host.processor();
        EXPECT_FLOAT_EQ (paramValue (p, "mix"), c.expectedMix);
        // Gain gets the same bad text under a different tag; only finiteness is checked, since its
        // expected value is not listed.
        EXPECT_TRUE (std::isfinite (paramValue (p, "gain")));
        // Covers the normalised value of every parameter, not only the two the block names.
        for (auto* param : p.getParameters())
            EXPECT_TRUE (std::isfinite (param->getValue())) << param->getName (64);

        // A constant 0.5 on both channels; every output sample must be finite after the restore.
        juce::AudioBuffer<float> buffer (2, 64);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 64);
        host.process (buffer);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));

        // And the next save writes numbers only.
        EXPECT_FALSE (blockText (host.saveState()).containsIgnoreCase ("nan"));
    }
}

TEST (StateRestore, RoundTripThroughTheHostRestoresEverything)
{
    // Every parameter in host order, each set away from its default, so a value missing from the
    // restore shows.
    const std::pair<const char*, float> settings[] = {
        { "bypass", 1.0f }, { "oversampling", 2.0f }, { "threshold", -31.4f }, { "ratio", 6.5f },
        { "attack", 0.3f }, { "release", 1.27f },    { "autorelease", 0.0f }, { "crest", 13.0f },
        { "knee", 2.0f },   { "thrust", 88.0f },     { "gain", 7.7f },        { "automakeup", 1.0f },
        { "mix", 61.0f },   { "thd", 42.0f },        { "output", -4.2f },
    };

    BrommelHostLayer source;
    for (auto& [id, value] : settings)
        ASSERT_TRUE (source.setParameter (id, value)) << id;
    source.processor().vuSource = 1;
    source.processor().currentPresetName = "Mix Bus \xc3\xa9<&\">"; // needs escaping in XML
    const auto block = source.saveState();

    BrommelHostLayer target;
    std::vector<std::pair<int, float>> pushed;
    // Records each host notification; an index may be pushed more than once, so duplicates are
    // removed below.
    target.onParameterChange = [&] (int index, float v) { pushed.emplace_back (index, v); };
    target.restoreState (block);

    auto& p = target.processor();
    for (auto& [id, value] : settings)
        EXPECT_NEAR (paramValue (p, id), value, 1e-4) << id;
    EXPECT_EQ (p.vuSource.load(), 1);
    EXPECT_EQ (p.currentPresetName.get(), source.processor().currentPresetName.get());

    // The host hears every parameter's restored value: each index is pushed, none other.
    const auto& params = p.getParameters();
    std::vector<int> pushedIndices;
    for (auto& [index, v] : pushed)
    {
        ASSERT_TRUE (index >= 0 && index < params.size()) << "pushed index " << index;
        EXPECT_FLOAT_EQ (v, params[index]->getValue()) << "parameter " << index;
        pushedIndices.push_back (index);
    }
    // After sort and unique, comparing with 0..n-1 shows that every index was pushed at least once
    // and none outside the range.
    std::sort (pushedIndices.begin(), pushedIndices.end());
    pushedIndices.erase (std::unique (pushedIndices.begin(), pushedIndices.end()), pushedIndices.end());
    std::vector<int> allIndices ((size_t) params.size());
    std::iota (allIndices.begin(), allIndices.end(), 0);
    EXPECT_EQ (pushedIndices, allIndices);

    // Saving what was restored gives the same block back.
    EXPECT_EQ (target.saveState(), block);
}

//==============================================================================
TEST (ABCompare, FirstSwitchCopiesThenSwitchesLoadTheOtherSlot)
{
    Processor p;
    // An undoable change, so the test can see whether the first switch keeps the history.
    p.undoManager.beginNewTransaction();
    p.apvts.state.setProperty ("uiWidth", 1000, &p.undoManager);
    ASSERT_TRUE (p.undoManager.canUndo());

    // B pressed on a fresh processor: both slots take the current settings, nothing loads.
    p.toggleAB();
    // abSlot 0 is A and 1 is B.
    EXPECT_EQ (p.abSlot, 1);
    ASSERT_TRUE (p.slotA.isValid());
    ASSERT_TRUE (p.slotB.isValid());
    EXPECT_FLOAT_EQ (slotValue (p.slotA, "threshold"), 0.0f);
    EXPECT_FLOAT_EQ (slotValue (p.slotB, "threshold"), 0.0f);
    EXPECT_EQ (p.slotA.getType().toString(), "PARAMETERS");
    EXPECT_FLOAT_EQ (paramValue (p, "threshold"), 0.0f);
    EXPECT_TRUE (p.undoManager.canUndo()) << "the first switch must not clear the history";

    // Work on B, then press A: B keeps the change, A's settings come back.
    setParam (p, "threshold", -20.0f);
    // Stores the live settings into slot B, loads slot A and clears undo and redo.
    p.toggleAB();
    EXPECT_EQ (p.abSlot, 0);
    EXPECT_FLOAT_EQ (slotValue (p.slotB, "threshold"), -20.0f);
    EXPECT_FLOAT_EQ (paramValue (p, "threshold"), 0.0f);
    EXPECT_FALSE (p.undoManager.canUndo());
    EXPECT_FALSE (p.undoManager.canRedo());

    // Work on A, then press B: -20 returns and A keeps its own change.
    setParam (p, "ratio", 5.0f);
    // Another undoable change right before the switch, to show the switch clears it.
    p.undoManager.beginNewTransaction();
    p.apvts.state.setProperty ("uiWidth", 1200, &p.undoManager);
    p.toggleAB();
    EXPECT_EQ (p.abSlot, 1);
    EXPECT_FLOAT_EQ (paramValue (p, "threshold"), -20.0f);
    // Ratio 2 comes from B's copy, taken on the first switch, before the 5 was set on A.
    EXPECT_FLOAT_EQ (paramValue (p, "ratio"), 2.0f);
    EXPECT_FLOAT_EQ (slotValue (p.slotA, "ratio"), 5.0f);
    EXPECT_FALSE (p.undoManager.canUndo());

    // And back to A once more.
    p.toggleAB();
    EXPECT_FLOAT_EQ (paramValue (p, "ratio"), 5.0f);
    EXPECT_FLOAT_EQ (paramValue (p, "threshold"), 0.0f);
    // After returning to A, the live tree's width is the 1200 set just before switching to B.
    EXPECT_EQ ((int) p.apvts.state.getProperty ("uiWidth"), 1200);
}

TEST (ABCompare, SwitchTouchesNeitherSourceNameNorLearning)
{
    Processor p;
    p.vuSource = 2;
    p.currentPresetName = "Glue";
    Access::makeupSettled (p) = true;

    // Three switches with threshold 0, -5 and -10 in turn.
    for (int i = 0; i < 3; ++i)
    {
        setParam (p, "threshold", -5.0f * (float) i);
        p.toggleAB();
    }

    EXPECT_EQ (p.vuSource.load(), 2);
    EXPECT_EQ (p.currentPresetName.get(), "Glue");
    // No switch requests a matcher reset or clears the settled flag.
    EXPECT_FALSE (p.matcherResetRequest.load());
    EXPECT_TRUE (Access::makeupSettled (p).load());
}

TEST (ABCompare, StateRestoreKeepsSlotsAndSelection)
{
    Processor p;
    // Trace: first switch copies both slots and selects B; -20 is set on B; switching to A stores
    // it in B; switching back loads it.
    p.toggleAB();
    setParam (p, "threshold", -20.0f);
    p.toggleAB();
    p.toggleAB(); // B selected, threshold -20
    ASSERT_EQ (p.abSlot, 1);
    // Slot contents as text, to compare after the restore.
    const auto a = treeXml (p.slotA), b = treeXml (p.slotB);

    const auto block = makeStateBlock (R"(<PARAMETERS><PARAM id="threshold" value="-9"/></PARAMETERS>)");
    p.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FLOAT_EQ (paramValue (p, "threshold"), -9.0f);
    // A restore changes the live parameters only; the selection and both slots keep what they
    // held.
    EXPECT_EQ (p.abSlot, 1);
    EXPECT_EQ (treeXml (p.slotA), a);
    EXPECT_EQ (treeXml (p.slotB), b);
}

//==============================================================================
TEST (PresetFolder, CreatedWithParentsWhenMissingAndLeftAloneOtherwise)
{
    struct Layout
    {
        const char* name;
        // Prepares the filesystem at and above the expected preset path before the processor looks
        // for it.
        std::function<void (const juce::File& presets)> arrange;
        bool expectFolder;
    };

    const Layout layouts[] = {
        { "nothing there", [] (const juce::File&) {}, true },
        { "only the maker folder", [] (const juce::File& f) { f.getParentDirectory().getParentDirectory().createDirectory(); }, true },
        { "product folder without presets", [] (const juce::File& f) { f.getParentDirectory().createDirectory(); }, true },
        { "folder already there", [] (const juce::File& f) { f.createDirectory(); }, true },
        { "a file in its place", [] (const juce::File& f) { f.getParentDirectory().createDirectory(); f.replaceWithText ("not a folder"); }, false },
    };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.name);
        // A fresh home per layout, so one layout's folders never reach the next.
        TemporaryHome home;
        const auto expected = home.presets();
        layout.arrange (expected);

        Processor p;
        // Creates the missing folders with their parents; when a file sits in its place, the same
        // path comes back and the file is left as it was.
        const auto folder = p.getPresetDirectory();

        // The same path in every layout, whether or not a folder could be made.
        EXPECT_EQ (folder.getFullPathName(), expected.getFullPathName());
        if (layout.expectFolder)
        {
            EXPECT_TRUE (folder.isDirectory());
        }
        else
        {
            EXPECT_TRUE (folder.existsAsFile());
            EXPECT_EQ (folder.loadFileAsString(), "not a folder");
        }
    }
}

TEST (PresetFolder, SecondCallFindsTheSameFolderAndKeepsItsContent)
{
    TemporaryHome home;
    Processor p;

    const auto first = p.getPresetDirectory();
    ASSERT_TRUE (first.isDirectory());
    // A file inside the folder, to show a second lookup keeps existing content.
    ASSERT_TRUE (first.getChildFile ("Glue.xml").replaceWithText ("<PARAMETERS/>"));

    const auto second = p.getPresetDirectory();
    EXPECT_EQ (first, second);
    EXPECT_EQ (second.getChildFile ("Glue.xml").loadFileAsString(), "<PARAMETERS/>");
    // The recursive search counts folders and files under the temporary home, so the second call
    // created and removed nothing.
    EXPECT_EQ (home.folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*").size(), 5)
        << ".config, Quorvel, VCA Brommel, Presets and the one preset: nothing else";
}
