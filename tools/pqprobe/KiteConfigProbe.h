// corvane_pqprobe kite-config FOLDER [--unit N] [--sensors DIR]: the
// circuits, channels and sorted calculated quantities that the Kite
// configuration access reads from a configuration set, as JSON.  Exit
// status 0, 1 when the set is refused (message on standard error), 2 for a
// bad command line.
#pragma once

#include <string>
#include <vector>

int KiteConfigCommand(const std::vector<std::string>& args);
