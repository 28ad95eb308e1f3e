#pragma once

// One fuzz case against the processor's session state: shared by the libFuzzer target
// and by the unit test that replays the stored corpus.

#include <cstddef>
#include <cstdint>
#include <string>

namespace brommel_fuzz
{
    /** Runs one input. Returns an empty string when every property held, otherwise a
        description of the first one that broke.

        The first byte picks the mode:
        - even: the rest is handed to setStateInformation as a state block. A block that
          the restore rules reject must leave the saved state byte for byte as it was;
          an accepted one must restore to a state that saves, restores and saves again
          to the same bytes.
        - odd: the rest is a program of A/B switches, saves, restores (of saved blocks,
          damaged or not), parameter changes and VU-source and name changes, with the
          A/B and state invariants checked after every step. */
    std::string runStateCase (const uint8_t* data, size_t size);
}
