// The musician's hand as the host hears it: the editor's controls driven by the X server's own pointer and keyboard,
// and every begin-edit, performEdit and end-edit the host's component handler receives checked against them.
#pragma once

#include "EmbeddingHost.h"

namespace embedding {

struct Tally {
    int passed = 0;
    int failed = 0;
};

// One editor on the instance, every control of the table driven in turn; prints a line per control.
Tally runGestureCases(Display* display, Plugin& plugin);

} // namespace embedding
