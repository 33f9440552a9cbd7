// The request kinds of a request file: each kind's unit (beside its work,
// in the folder of its concern) describes it here with a TRequestKindEntry
// of its own, made before the program's main: the words and the trace line
// of the kind, the event-log function of its failures, the keys of its
// section and how they are checked before anything is sent for it
// (RequestCheck.h), and what of the order it reads.  Its executor is set
// apart (RequestExecutor.h), at the program's start.
//
// A new kind: its number (REQ_... of RequestFile.h), its unit with its
// executor, Register...Executors and its TRequestKindEntry, and its dump text
// in corvane_reqdump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TRequestFile;
struct TRequestRefusal;

// An integer key of a request kind and the number its refusal carries (0:
// REQ_FILE_NOT_A_NUMBER).
struct TIntegerKey {
    const char* Name;
    int Number;
};

// The series that take a kind: bits (1 << type) of each, 0 for every series;
// a request of the kind for another series is refused with the number, the
// code and the kind of log exception given.
struct TSeriesRule {
    int Takers;
    int Number;
    int Code;
    int LogKind;
};

struct TRequestKind {
    TRequestKind(int kind, const char* name, const char* traceLine, int functionId)
        : Kind(kind), Name(name), TraceLine(traceLine), FunctionId(functionId)
    {}

    int Kind;
    // The words of the kind ("clock read").
    const char* Name;
    const char* TraceLine;
    // The event-log function id, or -1 to keep the one the loop had.
    int FunctionId;
    // The request changes a Lark or Wren or reads what it stores under the
    // order's number: the recorder must be the order's first.
    bool ActsOnTheRecorder = false;
    // The kind of log exception of its key refusals: 5 key checks, 1 commands.
    int LogKind = 5;
    // The keys of its section: the integers, with their refusals' numbers,
    // checked in this order, and the others.
    std::vector<TIntegerKey> Integers;
    std::vector<const char*> Others;
    TSeriesRule Series = {0, 0, 0, 0};
    // Whether the request reads the integer key (null: every one of them).
    bool (*ReadsInteger)(const TRequestFile& rf, const std::string& section, const std::string& key,
                         int orvType) = nullptr;
    // The kind's own rules, after its integer keys were found numbers
    // (null: none).
    TRequestRefusal (*OwnRefusal)(const TRequestFile& rf, const std::string& section, int orvType) = nullptr;
    // Whether the request reads [Device] NominalFrequency (null: no).
    bool (*ReadsFrequency)(const TRequestFile& rf, const std::string& section) = nullptr;
    // The request reads the [PQDIF] keys and the nominal frequency.
    bool ReadsPqdif = false;
};

// Adds a kind to the table; made at namespace scope of the kind's unit.
class TRequestKindEntry {
public:
    explicit TRequestKindEntry(TRequestKind kind);
};

// The table entry of a kind, or null when the kind is not in the table.
const TRequestKind* FindRequestKind(int kind);

// The kinds of the table, by their number.
std::vector<const TRequestKind*> RequestKinds();
