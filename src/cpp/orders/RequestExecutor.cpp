// The table of request kinds and the executors set for them.
#include "src/cpp/orders/RequestExecutor.h"

#include "src/cpp/orders/RequestFile.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The kinds by their number; filled before main, read only afterwards.
std::map<int, TRequestKind>& KindTable()
{
    // Built on first use, so a TRequestKindEntry constructed before main finds the map ready
    // whichever source file initialises first.
    static std::map<int, TRequestKind> m;
    return m;
}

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

TRequestKindEntry::TRequestKindEntry(TRequestKind kind)
{
    const int number = kind.Kind;
    // emplace keeps the first entry of a number: a second kind with the same number is dropped
    // without a sign.
    KindTable().emplace(number, std::move(kind));
}

const TRequestKind* FindRequestKind(int kind)
{
    auto it = KindTable().find(kind);
    return it == KindTable().end() ? nullptr : &it->second;
}

std::vector<const TRequestKind*> RequestKinds()
{
    // Ascending by kind number, the map's order.
    std::vector<const TRequestKind*> out;
    for (const auto& k : KindTable())
        out.push_back(&k.second);
    return out;
}

bool SetRequestExecutor(int kind, TRequestExecutor executor)
{
    if (!FindRequestKind(kind))
        return false;
    std::lock_guard<std::mutex> g(ExecutorLock());
    // An empty executor is erased, not stored, so GetRequestExecutor gives null for it.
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
    // The pointer outlives the lock: setting this kind again overwrites the executor it points to,
    // and clearing destroys it, so neither may happen while a caller uses it.
    return it == Executors().end() ? nullptr : &it->second;
}
