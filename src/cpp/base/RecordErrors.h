// The error codes (texts 16000 + code of the string table) that the record
// transactions raise: the directory, the record download and its
// conversion, the Kite post-processing and the parameter downloads.
#pragma once

#include "OrvCommon/Exceptions.h"

#include <string>

constexpr int ERR_TRACKING = 1;
constexpr int ERR_BAD_PATH = 3;
constexpr int ERR_FILE_IN_USE = 11;
constexpr int ERR_DISK_FULL = 13;
constexpr int ERR_END_OF_FILE = 14;
constexpr int ERR_FILE_OPEN = 15;
constexpr int ERR_WRITE = 16;
constexpr int ERR_CREATE = 20;
constexpr int ERR_STRUCTURE = 22;
constexpr int ERR_BAD_TAG = 24;
constexpr int ERR_BAD_CODE = 25;
constexpr int ERR_BAD_VERSION = 26;
// "Bad file length": a file (a record's transfer, a parameter file) that
// brings more bytes than its recorder announced, or fewer than its known size.
constexpr int ERR_BAD_LENGTH = 27;
// "Bad Orv serial number": of a directory or a record (30), of a parameter
// file (205).
constexpr int ERR_BAD_SERIAL = 30;
constexpr int ERR_BAD_FILE_SERIAL = 205;
constexpr int ERR_BAD_SUBORV = 35;
constexpr int ERR_BAD_DATE = 37;
constexpr int ERR_PARAM_VERSION = 38;
constexpr int ERR_MEMORY = 100;
constexpr int ERR_LIBRARY = 120;
constexpr int ERR_DISCONNECTED = 1005;
constexpr int ERR_ABORTED = 1007;
constexpr int ERR_TIMEOUT = 1008;
constexpr int ERR_KEY = 1042;
constexpr int ERR_UNEXPECTED = 1060;
constexpr int ERR_NOT_IN_DIR = 1061;
constexpr int ERR_NOT_RECORDED = 1070;
constexpr int ERR_NO_DATA = 1213;
constexpr int ERR_CONNECTION_STATE = 1287;
constexpr int ERR_CONVERSION = 1321;
constexpr int ERR_EVENT = 1328;

// "Bad Orv serial number" with both numbers: the recorder's (as its file
// holds it) and the order's.
inline EOrv32LogException BadSerialNumber(int kind, int number, int code, unsigned recorder, unsigned order)
{
    EOrv32LogException e(kind, number, code);
    e.Message +=
        " (the recorder is " + std::to_string(recorder) + ", the order names " + std::to_string(order) + ")";
    return e;
}
