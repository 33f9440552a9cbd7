// The table of request kinds and the executors set for them.
#include "src/cpp/orders/RequestExecutor.h"

#include "src/cpp/orders/RequestFile.h"

#include <map>
#include <mutex>

namespace {

const TRequestKind kKinds[] = {
    {REQ_GET_DIRECTORY, "Execute request :REQ_GET_DIRECTORY", 14},
    {REQ_GET_DFR_RECORD, "Execute request :REQ_GET_DFR_RECORD", 24},
    {REQ_REMOTE_START, "Execute request :REQ_REMOTE_START", 40},
    {REQ_SEND_CONFIG, "Execute request :REQ_SEND_CONFIG", 51},
    {REQ_GET_CONFIG, "Execute request :REQ_GET_CONFIG", 50},
    {REQ_GET_STATUS, "Execute request :REQ_GET_STATUS", 36},
    {REQ_GET_DATETIME, "Execute request :REQ_GET_DATETIME", 54},
    {REQ_SEND_DATETIME, "Execute request :REQ_SEND_DATETIME", 54},
    {REQ_SEND_PARAMS, "Execute request :REQ_SEND_PARAMS", 38},
    {REQ_CHECK_HDU, "Execute request :REQ_CHECK_HDU", 68},
    {REQ_DELETE_HDU_BETWEEN_DATES, "Execute request :REQ_DELETE_HDU_BETWEEN_DATES", 42},
    {REQ_RELEASE_DFR_RECORD, "Execute request :REQ_RELEASE_DFR_RECORD", 42},
    {REQ_RESET_ORV, "Execute request :REQ_RESET_ORV", -1},
    {REQ_GET_PQPERIODIC, "Execute request :REQ_GET_PQPERIODIC or REQ_GET_PQEVENTS", 73},
    {REQ_GET_PQEVENTS, "Execute request :REQ_GET_PQPERIODIC or REQ_GET_PQEVENTS", 73},
    {REQ_GET_PQCONFIG, "Execute request :REQ_GET_PQCONFIG", 73},
};

std::mutex& ExecutorLock()
{
    static std::mutex m;
    return m;
}

std::map<int, TRequestExecutor>& Executors()
{
    static std::map<int, TRequestExecutor> m;
    return m;
}

} // namespace

const TRequestKind* FindRequestKind(int kind)
{
    for (const TRequestKind& k : kKinds)
        if (k.Kind == kind)
            return &k;
    return nullptr;
}

bool SetRequestExecutor(int kind, TRequestExecutor executor)
{
    if (!FindRequestKind(kind))
        return false;
    std::lock_guard<std::mutex> g(ExecutorLock());
    if (executor)
        Executors()[kind] = std::move(executor);
    else
        Executors().erase(kind);
    return true;
}

const TRequestExecutor* GetRequestExecutor(int kind)
{
    std::lock_guard<std::mutex> g(ExecutorLock());
    auto it = Executors().find(kind);
    return it == Executors().end() ? nullptr : &it->second;
}
