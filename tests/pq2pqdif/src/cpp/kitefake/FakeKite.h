// A stand-in with the C exports of the device-file and sensor-description
// libraries that the Kite configuration access calls, answering from a
// script the test fills: what real files cannot make the libraries say (a
// set already open, a record larger than announced, answers that change
// between two calls, a last-error call that fails).
#pragma once

#include "pq2pqdif/src/cpp/QuillsetWrapper.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kitefake {

struct Script {
    int openResult = 0;
    int closeResult = 0;
    int opens = 0;
    int closes = 0;
    std::string openedFolder;
    int openedUnit = -1;

    int systemResult = 0;
    std::vector<uint8_t> systemInfo = std::vector<uint8_t>(48, 0x11);
    int pqResult = 0;
    std::vector<uint8_t> pqInfo; // default: first byte 1

    // Whole circuit records (48 + 4 n bytes), in enumeration order.
    std::vector<std::vector<uint8_t>> circuits;
    int enumFailAt = -1;                                 // index of the circuit whose sizing call answers -1
    std::map<uint32_t, std::vector<uint8_t>> channels;   // 90-byte records
    std::map<uint32_t, int> channelResult;               // answers other than the record size
    std::map<uint32_t, std::vector<uint8_t>> quantities; // 310-byte records
    std::map<uint32_t, std::vector<uint32_t>> sensors;
    std::map<uint32_t, int> sensorsSecondResult; // the second call's answer, when it differs
    std::map<uint32_t, std::pair<int32_t, int16_t>> starters;
    std::map<uint16_t, std::string> terminals;
    std::vector<std::string> subOrvNames = std::vector<std::string>(6);
    bool setOpen = false; // a set is open in the library (sub-device names readable)

    bool errorPending = false;
    bool lastErrorFails = false;
    OrvKiteLastError_t lastError{};

    int sensOpenResult = 0;
    std::string sensFolder;
    bool sensLanguageGiven = false;
    int sensOpens = 0;
    int sensCloses = 0;
    std::map<uint16_t, std::vector<OrvKiteSensParamDescr_t>> params;
    std::set<uint16_t> paramFails;
    std::map<uint16_t, int> paramReads;
    bool sensErrorPending = false;
    OrvKiteLastError_t sensLastError{};

    std::vector<std::string> calls;
};

Script& S();
void Reset();

// Records as the libraries hand them out.
std::vector<uint8_t> Circuit(uint32_t id, const std::string& name, uint16_t number,
                             std::vector<uint32_t> members, uint8_t type = ORVKITE_CFG_TYPE_CIRCUIT_3PHASE);
struct ChannelDesc {
    uint32_t id = 10000;
    std::string name = "UL1";
    uint16_t location = 0x0310;
    uint8_t flag = 1, signal = 2, phase = 1, unit = 29;
    int8_t exponent = 0;
    float scale = 1.0f, offset = 0.0f, f56 = 1.0f, f60 = 0.0f, f64 = 0.0f, f68 = 0.0f, f72 = 0.0f;
    uint8_t hwValid = 1;
    int32_t hwValue = 77;
};
std::vector<uint8_t> Channel(const ChannelDesc& desc);
struct QuantityDesc {
    uint32_t id = 40000;
    std::string name = "U RMS";
    uint8_t flag = 1, signal = 0, phase = 1, unit = 29, aux = 3;
    uint32_t valueA = 4, valueB = 5;
    float fullScale = 2.0f;
    uint16_t sensorType = 4000, valueC = 0;
    uint32_t card = 5010;
    std::vector<int32_t> ints;
    std::vector<float> floats;
};
std::vector<uint8_t> Quantity(const QuantityDesc& desc);
// A parameter description at a 1-based array position.
OrvKiteSensParamDescr_t Param(uint8_t id, uint8_t position);
void SetLastError(uint16_t logType, int32_t cause, uint16_t locCode, int32_t osError, const char* file);

} // namespace kitefake
