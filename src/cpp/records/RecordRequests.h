// The record requests: the record directory (kind 1) and the record download
// (kind 2).  Their key rules are in the table of kinds from the program's
// start (RecordRequests.cpp); the program sets their executors.
#pragma once

#include "src/cpp/orders/RequestCheck.h"

void RegisterRecordExecutors();

// The record's own keys of request n as the record download reads them
// first, before it sends anything: RecordNum (56002), SubOrvNum of a Lark
// or Wren (56003), Origin of a Kite (56004).
TRequestRefusal RecordKeysRefusal(const TRequestFile& requestFile, unsigned n, int orvType);
