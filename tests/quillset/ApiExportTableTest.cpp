// The dynamic symbol table of libQuillset.so holds the 81 exports and
// nothing else.
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

// The symbols are read by running nm on the built library and are compared as a set, so a missing
// export and an extra one both fail the test. Adding or removing an export means changing the list
// and the count together.
TEST(QuillsetExportTable, ExactlyTheExportsOfTheInterface)
{
    const std::set<std::string> expected = {
        "_OrvKiteGetDllVersion",
        "_OrvKiteOpenSessionInfo",
        "_OrvKiteCloseSessionInfo",
        "_OrvKiteGetSessionInfo",
        "_OrvKiteGetUpdateConfigInfo",
        "_OrvKiteGetFileName",
        "_OrvKiteOpenOrvConfig",
        "_OrvKiteCloseOrvConfig",
        "_OrvKiteGetCreateConfigStatus",
        "_OrvKiteIsConfigFileUsed",
        "_OrvKiteGetSOrvName",
        "_OrvKiteGetSOrvType",
        "_OrvKiteGetSOrvAcqSpeed",
        "_OrvKiteConfigEnumCircuit",
        "_OrvKiteConfigGetChannelName",
        "_OrvKiteConfigGetChannelInfo",
        "_OrvKiteConfigGetPhysicalChannelInfo",
        "_OrvKiteConfigGetPqCalculatedQuantityInfo",
        "_OrvKiteOpenOrvDir",
        "_OrvKiteCloseOrvDir",
        "_OrvKiteGetOrvDirTime",
        "_OrvKiteGetOrvDirInfo",
        "_OrvKiteGetOrvDirEntry",
        "_OrvKiteOpenRecordFile",
        "_OrvKiteCloseRecordFile",
        "_OrvKiteGetRecordNumChannels",
        "_OrvKiteGetRecordChannel",
        "_OrvKiteGetRecordSOrvName",
        "_OrvKiteCreateCalcRecordFile",
        "_OrvKiteCloseCalcRecordFile",
        "_OrvKiteAppendCalcRecordInfo",
        "_OrvKiteAppendCalcRecordConfig",
        "_OrvKiteAppendCalcRecordChannel",
        "_OrvKiteOpenRecConsolidFile",
        "_OrvKiteCloseRecConsolidFile",
        "_OrvKiteGetRecConsolidChannelName",
        "_OrvKiteGetRecConsolidChannel",
        "_OrvKiteOpenOrvLogging",
        "_OrvKiteCloseOrvLogging",
        "_OrvKiteGetOrvLoggingTime",
        "_OrvKiteGetOrvLoggingInfo",
        "_OrvKiteGetOrvLoggingEntry",
        "_OrvKiteOpenOrvStatus",
        "_OrvKiteCloseOrvStatus",
        "_OrvKiteGetOrvStatusTime",
        "_OrvKiteGetOrvGenStatus",
        "_OrvKiteGetSubOrvStatus",
        "_OrvKiteGetAcqUnitStatus",
        "_OrvKiteGetNextDeviceStatusStruct",
        "_OrvKiteGetConfigStatus",
        "_OrvKiteGetConfigModuleStatus",
        "_OrvKiteGetErrorStatusInfo",
        "_OrvKiteGetErrorStatusEntry",
        "_OrvKiteGetDeviceType",
        "_OrvKiteIsSubOrv",
        "_OrvKiteIsHardwareBoard",
        "_OrvKiteIsChannel",
        "_OrvKiteIsPhysicalChannel",
        "_OrvKiteIsAnalogChannel",
        "_OrvKiteIsSensor",
        "_OrvKiteIsPqCalculatedQuantity",
        "_OrvKiteIsCircuit",
        "_OrvKiteConfigGetTerminalBlockName",
        "_OrvKiteGetLastError",
        "_OrvKiteGetSystemInfo",
        "_OrvKiteGetPqInfo",
        "_OrvKiteConfigGetSensorsOnChannel",
        "_OrvKiteRecordGetLayout",
        "_OrvKiteRecordEnumLayoutPage",
        "_OrvKiteRecordEnumLayoutChannel",
        "_OrvKiteRecordGetTriggeredChannelID",
        "_OrvKiteRecordGetTriggerID",
        "_OrvKiteRecordGetCircuitNamesForChannel",
        "_OrvKiteRecordGetCircuitIDs",
        "_OrvKiteRecordGetTriggerType",
        "_OrvKiteRecordGetSynchroState",
        "_OrvKiteRecordGetTriggeredChannelName",
        "_OrvKiteRecordGetTriggerName",
        "_OrvKiteRecordGetTriggerWeight",
        "_OrvKiteGetCardNumberForPqStarter",
        "_OrvKiteGetCalcTypeForPqStarter",
    };
    // A set drops duplicates silently. If a name were entered twice in place of another, the size
    // would fall below 81 and show the slip before the library is looked at.
    ASSERT_EQ(expected.size(), 81u);
    // The -D option picks the dynamic symbols, and --defined-only leaves out those the library
    // imports. The latter also matters for the parsing below, because undefined symbols are
    // printed without an address and would shift the fields. The quotes keep a path with spaces in
    // one piece.
    const std::string command =
        std::string("nm -D --defined-only '") + CORVANE_BINARY_DIR + "/bin/libQuillset.so' 2>/dev/null";
    // A null result means that the shell could not be started at all. If nm is missing or finds no
    // library, popen still succeeds and the failure appears only in the exit status.
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buffer[512];
    // Lines longer than the buffer arrive in pieces and are joined again in output, so the 512
    // bytes do not limit the length of a name.
    while (std::fgets(buffer, sizeof buffer, p))
        output += buffer;
    // The output is read to its end before the pipe is closed. A non-zero status stops the test
    // here, so that a failed command is not mistaken for a library without exports.
    ASSERT_EQ(::pclose(p), 0) << command;
    std::set<std::string> found;
    std::istringstream lines(output);
    std::string address, type, name;
    // Each line has three fields, address, type letter and name. The type is read only to step
    // over it, so exported data counts just like functions.
    while (lines >> address >> type >> name)
        found.insert(name);
    EXPECT_EQ(found, expected);
}
