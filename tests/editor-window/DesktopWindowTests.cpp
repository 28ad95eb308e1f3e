// The editor as a real window on an X display (xvfb-run gives one): resized through its
// constrainer, read back from the X server, saved as PNG and checked at the canvas scale.
// Skipped when there is no display.

#include <gtest/gtest.h>

#include "EditorTestAccess.h"
#include "XDisplaySetup.h"

#include <cstdio>
#include <cstdlib>

// After JUCE: Xlib's macros (None, Bool, Status) would clash with JUCE's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace editortest;

namespace
{
    /** The window's pixels as the X server holds them. */
    juce::Image grabWindow (juce::Component& c)
    {
        // Without a peer there is no native window. The invalid image returned here tells the
        // polling caller to try again.
        auto* peer = c.getPeer();
        if (peer == nullptr)
            return {};

        // Each call opens and closes its own connection, so the grab does not depend on the
        // connection JUCE holds.
        Display* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return {};

        // On Linux the peer's native handle is the X window id, carried through a pointer-sized
        // integer.
        const auto window = (Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, window, &attributes);

        juce::Image image;
        // XGetImage returns null when the window cannot be read. The image then stays invalid and
        // the caller retries.
        if (auto* x = XGetImage (display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height,
                                 AllPlanes, ZPixmap))
        {
            image = juce::Image (juce::Image::RGB, attributes.width, attributes.height, false);
            for (int y = 0; y < attributes.height; ++y)
                for (int xx = 0; xx < attributes.width; ++xx)
                {
                    const auto pixel = XGetPixel (x, xx, y);
                    // Each pixel is split as 0xRRGGBB, the layout of a 24-bit TrueColor visual.
                    // Any higher bits are dropped, so an RGB image is enough.
                    image.setPixelAt (xx, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff),
                                                           (juce::uint8) ((pixel >> 8) & 0xff),
                                                           (juce::uint8) (pixel & 0xff)));
                }
            // XGetImage allocates the XImage and XDestroyImage frees it together with its data,
            // once for each successful grab.
            XDestroyImage (x);
        }

        XCloseDisplay (display);
        return image;
    }

    /** Whether the X server shows the component's window (mapped, on a mapped parent). */
    bool isViewable (juce::Component& c)
    {
        auto* peer = c.getPeer();
        if (peer == nullptr)
            return false;

        Display* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return false;

        XWindowAttributes attributes {};
        const auto ok = XGetWindowAttributes (display, (Window) (juce::pointer_sized_uint) peer->getNativeHandle(), &attributes);
        XCloseDisplay (display);
        // A failed XGetWindowAttributes counts as not viewable. IsViewable also requires every
        // ancestor window to be mapped.
        return ok != 0 && attributes.map_state == IsViewable;
    }

    void savePng (const juce::Image& image, const juce::String& name)
    {
        const juce::File folder (BROMMEL_SCREENSHOT_DIR);
        folder.createDirectory();
        auto file = folder.getChildFile (name);
        // JUCE's FileOutputStream appends to an existing file, so the old screenshot is deleted
        // first to leave a single PNG.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    // A probe names a point on the 980 px wide canvas and a check for the colour found there once
    // the point is scaled to the window.
    struct Probe
    {
        const char* what;
        float canvasX, canvasY;
        std::function<bool (juce::Colour)> check;
    };

    bool near (juce::Colour c, juce::uint32 rgb, int tolerance)
    {
        // Only RGB is expected, with alpha forced opaque. Alpha is never compared because the
        // grabbed image has none.
        const juce::Colour e (rgb | 0xff000000u);
        return std::abs (c.getRed() - e.getRed()) <= tolerance && std::abs (c.getGreen() - e.getGreen()) <= tolerance
            && std::abs (c.getBlue() - e.getBlue()) <= tolerance;
    }
}

TEST (DesktopWindow, ResizedThroughConstrainerDrawsTheCanvasAtScale)
{
    // The test is skipped rather than failed when no X display, such as the one xvfb-run provides,
    // is available.
    if (! brommel_test::xDisplayPrepared())
        GTEST_SKIP() << "no X display";

    QuorvelVCABrommelAudioProcessor p;
    auto editor = openEditor (p);
    editor->addToDesktop (0);
    editor->setTopLeftPosition (0, 0);
    editor->setVisible (true);
    ASSERT_NE (editor->getPeer(), nullptr);
    // Pixels can only be read back once the server shows the window.
    ASSERT_TRUE (pumpUntil ([&] { return isViewable (*editor); })) << "the window was never mapped";

    const Probe probes[] = {
        { "top bar between the OS tool and undo", 700.0f, 25.0f,
          [] (juce::Colour c) { return near (c, 0x121310, 1); } },
        { "panel background between VU meter and scope", 313.0f, 120.0f,
          [] (juce::Colour c) { return near (c, 0x22241d, 3); } },
        { "scope face", 640.0f, 100.0f,
          [] (juce::Colour c) { return c.getRed() < 0x16 && c.getGreen() < 0x16 && c.getBlue() < 0x16; } },
        { "lit A tool", 113.0f, 14.0f,
          [] (juce::Colour c) { return c.getRed() > 0xd0 && c.getBlue() < 0x80; } },
        { "unlit BYPASS tool body", 22.0f, 33.0f,
          [] (juce::Colour c) { return c.getRed() < 0x30 && c.getRed() > 0x0c; } },
    };

    // Requests outside the limits are clamped; the aspect ratio is held.
    struct Size { juce::Rectangle<int> request; int width, height; };
    // 700 is below the minimum and 1800 above the maximum, so they clamp to 735 x 393 and 1715 x
    // 917. These are 980 x 524 times 0.75 and times 1.75.
    const Size sizes[] = { { { 0, 0, 700, 374 }, 735, 393 },
                           { { 0, 0, 980, 524 }, 980, 524 },
                           { { 0, 0, 1800, 963 }, 1715, 917 } };

    for (const auto& size : sizes)
    {
        SCOPED_TRACE ("width " + std::to_string (size.width));
        editor->setBoundsConstrained (size.request);
        EXPECT_EQ (editor->getWidth(), size.width);
        EXPECT_EQ (editor->getHeight(), size.height);
        EXPECT_EQ ((int) p.apvts.state.getProperty ("uiWidth"), size.width);

        // Wait until the X server holds the window at its new size, painted; the checks
        // below then report what is wrong if that never happens.
        const float scale = (float) size.width / 980.0f;
        juce::Image shot;
        // The lambda is polled until the grab has the new size and passes every probe. Its result
        // is not asserted, so the expectations below name what went wrong instead.
        pumpUntil ([&]
        {
            shot = grabWindow (*editor);
            if (! shot.isValid() || shot.getWidth() != size.width || shot.getHeight() != size.height)
                return false;
            // Probe positions scale by width / 980 and truncate. At width 735 the lit A tool at
            // (113, 14) is read at (84, 10).
            for (const auto& probe : probes)
                if (! probe.check (shot.getPixelAt ((int) (probe.canvasX * scale), (int) (probe.canvasY * scale))))
                    return false;
            return true;
        });
        ASSERT_TRUE (shot.isValid());
        EXPECT_EQ (shot.getWidth(), size.width);
        EXPECT_EQ (shot.getHeight(), size.height);
        // The PNG is written before the probe checks, so the picture exists even when a probe
        // fails.
        savePng (shot, "editor-" + juce::String (size.width) + ".png");

        for (const auto& probe : probes)
        {
            const auto c = shot.getPixelAt ((int) (probe.canvasX * scale), (int) (probe.canvasY * scale));
            EXPECT_TRUE (probe.check (c)) << probe.what << ": " << c.toDisplayString (false);
        }
    }

    // The window leaves the desktop before the editor is destroyed at the end of the test.
    editor->removeFromDesktop();
}
