#pragma once

// The writing of a preset file: only ever over a regular file, never over what merely sits at
// its path.

#include <juce_core/juce_core.h>

namespace quorvel
{
    /** Writes xml as a preset file at file, in JUCE's default XML text format, first into a
        temporary file beside it that then takes its place, so a failed write leaves an existing
        preset as it was.

        Replaces only a regular file. Where the path is a link (or a chain of links) to a
        regular file, the linked file is replaced and the link kept. Anything else there (a
        folder, a FIFO, a device, a socket, a link to one of them or a link to nothing) stays
        as it is and nothing is written: false, as for a write that fails. Nothing that is
        there is opened, so this never waits on what it is. */
    bool writePresetFile (const juce::File& file, const juce::XmlElement& xml);

    /** The last step of writePresetFile: moves the written temporary file to target if target,
        looked at once more without following a link, is still missing or a regular file.
        Otherwise removes the temporary file, leaves target as it is and gives false. */
    bool moveOverRegularFile (const juce::File& temporary, const juce::File& target);
}
