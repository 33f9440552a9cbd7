// The Kite commands of the field tool (status, clock, ldnames, get, send),
// run through the session container after it identified the recorder by its
// own objects (serial number and revisions in NAMEORV/LPHD1).
#pragma once

#include <cstdint>
#include <string>

struct TKiteOptions {
    std::string address; // dotted IPv4
    int port = 102;
    std::string user, password;
    std::string ied = "KITE";
    uint16_t orvNumber = 0;
    std::string command;
    std::string file;
    uint32_t fileType = 0;
    uint32_t record = 0;
    bool verbose = false;
};

// A result of the link (a status word or a file result) in words, with its
// number.
std::string KiteResultText(uint32_t code);

// Why a connection to the server could not be made (the socket's errno):
// "the connection was refused: nothing listens on that port", else the
// system's text.
std::string ConnectErrorText(int error);

// Exit codes as the tool's: 0 done, 1 no association, 2 usage, 3 a request failed.
int RunKiteCommand(const TKiteOptions& options);

// True for the commands RunKiteCommand serves.
inline bool IsKiteCommand(const std::string& c)
{
    return c == "status" || c == "clock" || c == "ldnames" || c == "get" || c == "send";
}
