// The function numbers of the event-log entries that more than one source
// of the program writes under (TLogEvent's function id).
#pragma once

// The pipes to the suite.
constexpr int kFunctionPipe = 11;
// A transaction with the recorder on a link.
constexpr int kFunctionTransaction = 12;
// The connection to a recorder ("Connect Orv").
constexpr int kFunctionConnect = 13;
// The record download and its post-processing.
constexpr int kFunctionRecord = 24;
// The processing of PQ data: their download and their export to PQDIF.
constexpr int kFunctionPqProcessing = 75;
