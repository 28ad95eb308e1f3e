// Saves PNG pictures of every editor widget and of the whole panel, for looking at by eye.
// Usage: widget_snapshots <output folder>

#include "BrommelContent.h"
#include "BrommelLookAndFeel.h"
#include "LampButton.h"
#include "ScopeDisplay.h"
#include "TiltReadout.h"
#include "VuMeter.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace
{
bool save (juce::Component& c, const juce::File& folder, const juce::String& name, float scale = 2.0f)
{
    // Snapshots the whole local bounds, children included, at the given scale (2 unless stated
    // otherwise).
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, scale);
    const auto file = folder.getChildFile (name + ".png");
    // Deleted first because a JUCE FileOutputStream on an existing file writes at its end and
    // would leave the old picture in front.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // False if the stream did not open or the PNG write failed. Either way the path is printed
    // with "wrote" or "FAILED".
    const bool ok = out.openedOk() && png.writeImageToStream (image, out);
    std::cout << (ok ? "wrote " : "FAILED ") << file.getFullPathName() << "\n";
    return ok;
}

void fillDemoHistory (ScopeDisplay& scope)
{
    for (int i = 0; i < ScopeDisplay::historySize; ++i)
    {
        const float t = (float) i / (float) ScopeDisplay::historySize;
        // Level is -14 + 8 sin(40t) - 6 |sin(7t)|, so it runs between -28 and -6. Gain reduction
        // is 4 + 4 sin(40t) clamped at zero, so it runs from 0 to 8.
        scope.levelHistory[(size_t) i] = -14.0f + 8.0f * std::sin (t * 40.0f) - 6.0f * std::abs (std::sin (t * 7.0f));
        scope.grHistory[(size_t) i] = juce::jmax (0.0f, 4.0f + 4.0f * std::sin (t * 40.0f));
    }
    scope.writeIndex = 37;
    scope.thresholdDb = -18.0f;
    scope.grHold = 7.9f;
    scope.levelHold = -6.2f;
}

/** A panel laid out like the editor's canvas, for the full picture. */
struct DemoPanel
{
    BrommelLookAndFeel lnf;
    BrommelContent content;
    VuMeter vu;
    ScopeDisplay scope;
    TiltReadout tilt;
    std::vector<std::unique_ptr<juce::Slider>> knobs;
    std::vector<std::unique_ptr<LampButton>> lamps;

    DemoPanel()
    {
        // The look-and-feel goes on the parent. JUCE components without their own look-and-feel
        // look it up through their parents, so every widget added below draws with it.
        content.setLookAndFeel (&lnf);
        content.painter = [] (juce::Graphics& g) { paintBrommelBackground (g); };
        content.setBounds (0, 0, 980, 524);

        for (auto* c : std::initializer_list<juce::Component*> { &vu, &scope, &tilt })
            content.addAndMakeVisible (c);
        vu.setBounds (18, 48, 288, 150);
        vu.level = -3.0f;
        scope.setBounds (320, 48, 642, 176);
        fillDemoHistory (scope);
        tilt.setBounds (30, 387, 212, 92);
        tilt.value = 0.5f;

        struct Knob { const char* name; int x, y; double pos; juce::uint32 thumb; bool enabled; };
        // Knobs sit on a 118-pixel grid that matches the 118 x 104 knob size. Makeup is disabled,
        // and THD at 0.004 sits on the value at which the tests expect no value arc.
        const Knob table[] = {
            { "Thrust", 18, 272, 0.5, 0xffc67127, true },   { "Crest", 136, 272, 0.0, 0xffc67127, true },
            { "Threshold", 254, 272, 0.6, 0xffc67127, true }, { "Ratio", 372, 272, 0.2, 0xffc67127, true },
            { "Attack", 490, 272, 0.3, 0xffc67127, true },  { "Release", 608, 272, 0.45, 0xffc67127, true },
            { "Makeup", 726, 272, 0.25, 0xffc67127, false }, { "Mix", 844, 272, 1.0, 0xffc67127, true },
            { "THD", 726, 381, 0.004, 0xffc67127, true },   { "Output", 844, 381, 0.5, 0xffc8452a, true },
        };
        for (const auto& k : table)
        {
            auto s = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
            s->setName (k.name);
            // The same rotary range the look-and-feel tests use, 1.25 pi to 2.75 pi, with the knob
            // stopping at both ends.
            s->setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
            s->setRange (0.0, 1.0);
            s->setValue (k.pos, juce::dontSendNotification);
            s->setNumDecimalPlacesToDisplay (2);
            s->setColour (juce::Slider::thumbColourId, juce::Colour (k.thumb));
            s->setEnabled (k.enabled);
            s->setBounds (k.x, k.y, 118, 104);
            content.addAndMakeVisible (*s);
            s->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 16);   // rebuilt with the panel's look
            knobs.push_back (std::move (s));
        }

        struct Lamp { const char* text; int x, y, w, h; float font; bool on; bool active; int glyph; juce::uint32 colour; };
        const Lamp lampTable[] = {
            { "BYPASS", 18, 9, 76, 28, 11.5f, false, true, 0, 0xffc8452a },
            { "A", 108, 9, 32, 28, 11.5f, true, true, 0, 0xfff28b30 },
            { "B", 144, 9, 32, 28, 11.5f, false, true, 0, 0xfff28b30 },
            { "COPIAR", 190, 9, 74, 28, 11.5f, false, true, 0, 0xfff28b30 },
            { "Default", 282, 9, 196, 28, 11.5f, false, true, 0, 0xfff28b30 },
            { "SALVAR", 482, 9, 70, 28, 11.5f, false, true, 0, 0xfff28b30 },
            { "OS 2x", 566, 9, 72, 28, 11.5f, true, true, 0, 0xfff28b30 },
            { "", 894, 9, 32, 28, 11.5f, false, true, 1, 0xfff28b30 },
            { "", 930, 9, 32, 28, 11.5f, false, false, 2, 0xfff28b30 },
            { "A", 818, 286, 20, 16, 9.5f, true, true, 0, 0xfff28b30 },
            { "OUT", 20, 202, 92, 20, 10.0f, true, true, 0, 0xfff28b30 },
            { "IN", 116, 202, 92, 20, 10.0f, false, true, 0, 0xfff28b30 },
            { "GR", 212, 202, 92, 20, 10.0f, false, true, 0, 0xfff28b30 },
        };
        // Each row of the table is copied onto the LampButton fields before it is placed and
        // shown.
        for (const auto& l : lampTable)
        {
            auto lamp = std::make_unique<LampButton> (l.text, nullptr);
            lamp->fontSize = l.font;
            lamp->on = l.on;
            lamp->active = l.active;
            lamp->glyph = l.glyph;
            lamp->colour = juce::Colour (l.colour);
            lamp->setBounds (l.x, l.y, l.w, l.h);
            content.addAndMakeVisible (*lamp);
            lamps.push_back (std::move (lamp));
        }
    }

    // Detaches the look-and-feel from content before any member is destroyed.
    ~DemoPanel() { content.setLookAndFeel (nullptr); }
};
} // namespace

int main (int argc, char** argv)
{
    // Without an output folder the program prints usage and exits with 2.
    if (argc < 2)
    {
        std::cerr << "usage: widget_snapshots <output folder>\n";
        return 2;
    }

    // Pinned fonts, so the pictures match what the tests see.
    setenv ("JUCE_FONT_PATH", "/usr/share/fonts/truetype/dejavu", 1);
    // Must exist before any component or font is created here, and it outlives both blocks that
    // follow.
    juce::ScopedJuceInitialiser_GUI juceInit;

    // The folder argument is resolved against the working directory and created if it is missing.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();
    bool ok = true;

    {
        // Kept in its own block, so the panel and its widgets are gone before the bare background
        // is drawn.
        DemoPanel panel;
        ok &= save (panel.content, folder, "panel", 1.0f);
        ok &= save (panel.content, folder, "panel_x1.75", 1.75f);
        ok &= save (panel.vu, folder, "vu_meter");
        ok &= save (panel.scope, folder, "scope");
        ok &= save (panel.tilt, folder, "tilt_readout");

        // One file per knob, named from the lower-cased slider name, for example
        // knob_threshold.png.
        for (auto& k : panel.knobs)
            ok &= save (*k, folder, "knob_" + k->getName().toLowerCase());
    }

    {
        // The background alone, with no child widgets, at scale 1.
        BrommelContent content;
        content.painter = [] (juce::Graphics& g) { paintBrommelBackground (g); };
        content.setBounds (0, 0, 980, 524);
        ok &= save (content, folder, "background", 1.0f);
    }

    // The lamp in each of its states.
    {
        BrommelLookAndFeel lnf;
        juce::Component strip;
        strip.setLookAndFeel (&lnf);
        // Eight lamps 76 wide every 84 pixels from x 8: the last one ends at 8 + 7 * 84 + 76 =
        // 672, which leaves an 8-pixel margin in the 680-wide strip.
        strip.setSize (8 * 84 + 8, 44);
        struct State { const char* text; bool on, active, hover, pulsing; float phase; int glyph; };
        const State states[] = {
            { "LIT", true, true, false, false, 0.0f, 0 },   { "PULSE .75", true, true, false, true, 0.75f, 0 },
            { "HOVER", false, true, true, false, 0.0f, 0 }, { "OFF", false, true, false, false, 0.0f, 0 },
            { "INACTIVE", false, false, false, false, 0.0f, 0 }, { "", false, true, false, false, 0.0f, 1 },
            { "", false, true, true, false, 0.0f, 2 },       { "", true, true, false, false, 0.0f, 2 },
        };
        std::vector<std::unique_ptr<LampButton>> lamps;
        int x = 8;
        for (const auto& s : states)
        {
            auto lamp = std::make_unique<LampButton> (s.text, nullptr);
            lamp->on = s.on;
            lamp->active = s.active;
            lamp->hover = s.hover;
            lamp->pulsing = s.pulsing;
            lamp->pulsePhase = s.phase;
            lamp->glyph = s.glyph;
            lamp->setBounds (x, 8, 76, 28);
            strip.addAndMakeVisible (*lamp);
            lamps.push_back (std::move (lamp));
            x += 84;
        }
        ok &= save (strip, folder, "lamps", 3.0f);
        // Detached before the block ends, while the strip still points at the local look-and-feel.
        strip.setLookAndFeel (nullptr);
    }

    // Because ok is combined with &=, every save still runs after a failure, and any single
    // failure gives exit code 1.
    return ok ? 0 : 1;
}
