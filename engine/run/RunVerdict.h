#pragma once

// How one run ended, for every front end to show and record.
enum class RunVerdict {
    Passed,  // every image written and confirmed
    Failed,  // a write (or the tool) failed; the rescue reboot followed where it could
    Refused, // the guard refused the set or the phone before the first write: nothing written
    Stopped, // stopped or interrupted: no verdict was shown
};
