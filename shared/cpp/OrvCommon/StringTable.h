// The program's string resources used by the exception family and the event
// log: error texts (16000 + code), function texts (14000 + id), event message
// texts (10500 ...) and the parser's text (17290).
#pragma once

#include <string>

namespace OrvCommon {

// Identifiers of the string blocks.
constexpr int IDS_ERROR_TEXT_BASE = 16000;
constexpr int IDS_FUNCTION_TEXT_BASE = 14000;
constexpr int IDS_PARSING_ERROR = 17290;

// Event message texts (placeholders %1 .. %4 stand for the texts of a record).
constexpr int IDS_MSG_MEMORY = 10500;
constexpr int IDS_MSG_FILE_OS_ERROR = 10501;
constexpr int IDS_MSG_FILE = 10502;
constexpr int IDS_MSG_OS_ERROR = 10503;
constexpr int IDS_MSG_STATUS = 10515;
constexpr int IDS_MSG_TAPI_ERROR = 10516;
constexpr int IDS_MSG_TEXT = 10518;
constexpr int IDS_MSG_FILE_KEY = 10519;

// Looks up string resource `id`; false when the program has no such string.
bool LoadResourceString(int id, std::string& text);

} // namespace OrvCommon
