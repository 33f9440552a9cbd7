// What the connection manager asks of the link thread that owns it besides
// its display line: its data directory, its disk-space guard and
// transaction log, and the post of the transfer progress record to the main
// window (WM_APP+7).  TLinkThread implements it.
#pragma once

#include "src/cpp/ports/LinkDisplay.h"

#include <string>

class TDiskSpace;
class TTransactionLog;
struct TransferProgress_t;

class ILinkThreadServices : public ILinkDisplay {
public:
    virtual ~ILinkThreadServices() = default;
    // Where "STATUS.TMP" and the parameter cache live.
    virtual std::string GetDataDirectory() = 0;
    virtual TDiskSpace& GetDiskSpace() = 0;
    virtual TTransactionLog& GetTransactionLog() = 0;
    // WM_APP+7 with a copy of the record.
    virtual void PostTransferProgress(const TransferProgress_t& record) = 0;
};
