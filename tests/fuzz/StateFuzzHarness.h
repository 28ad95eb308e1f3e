#pragma once

// One fuzz case against the processor's session state: shared by the libFuzzer target
// and by the unit test that replays the stored corpus.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace brommel_fuzz
{
    /** Runs fuzz cases against processors that are built once and set back to their state
        at construction after each case.

        The first byte of a case picks the mode:
        - 0 modulo 4: the rest is handed to setStateInformation as a state block. A block
          that the processor does not take must leave the saved state byte for byte as it
          was; one it takes must have intact framing and restore to a state that saves,
          restores and saves again to the same bytes, and that a fresh processor takes.
        - 2 modulo 4: a preset file is read, as the preset menu reads one. Bits 2 and 3 of
          the first byte say what the file is: 0 a regular file holding the rest, 1 a FIFO,
          2 a link to /dev/zero, 3 a folder. Only the regular file may be read; it must
          read as its text reads as a state block, and once loaded, the state it saves and
          the preset it saves must be taken again.
        - odd: the rest is a program of A/B switches, saves, restores (of saved blocks,
          damaged or not), parameter changes and VU-source and name changes, with the
          A/B and state invariants checked after every step. */
    class StateCaseRunner
    {
    public:
        StateCaseRunner();
        ~StateCaseRunner();

        /** Returns an empty string when every property held, otherwise a description of
            the first one that broke. */
        std::string run (const uint8_t* data, size_t size);

    private:
        struct Processors;
        std::unique_ptr<Processors> processors;
    };
}
