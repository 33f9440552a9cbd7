// The names of the temporaries the program makes beside the files it hands
// over, so that those a killed run left behind can be told from everything
// else in a folder (the downloads "tp_..." and every other file are not).
#pragma once

#include <string>

namespace platform::win32 {

// True for a name the program gives its own temporaries: ".comtrade.*",
// ".download.*", "<name>.pqd.*" (any PQDIF file of the program, "Record.pqd.*"
// and the waveform files alike, the extension in any case), "~Orvdir.txt.*",
// "~corvane.rsp.*" and the staging folder "~orvdir.*".  Each needs something
// after its prefix; the name is one entry of a folder, without its path.
bool IsOwnTemporaryName(const std::string& name);

} // namespace platform::win32
