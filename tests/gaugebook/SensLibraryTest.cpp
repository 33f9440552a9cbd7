// The shared library exports the 28 C functions and nothing else.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Compares the dynamic symbol table of the built library with a fixed list of names, so that an
// export added, lost or renamed fails the test. The names are checked from two sides: nm lists
// what the library defines, and dlsym then looks up each expected name in the loaded library. The
// library must have been built under CORVANE_BINARY_DIR before the test runs.
const std::string kLibrary = std::string(CORVANE_BINARY_DIR) + "/bin/libGaugebook.so";

TEST(SensLibraryTest, DynamicSymbolsAreExactlyTheExports)
{
    const std::set<std::string> expected = {"_OrvKiteSensGetDllVersion",
                                            "_OrvKiteSensOpenDescrFile",
                                            "_OrvKiteSensCloseDescrFile",
                                            "_OrvKiteSensGetFileVersion",
                                            "_OrvKiteSensGetFileName",
                                            "_OrvKiteSensGetLanguage",
                                            "_OrvKiteSensGetTranslationLanguages",
                                            "_OrvKiteSensIsDebugInternalVersion",
                                            "_OrvKiteSensGetGlobalDspLoad",
                                            "_OrvKiteSensGetClassBase",
                                            "_OrvKiteSensGetClassName",
                                            "_OrvKiteSensGetSensorClass",
                                            "_OrvKiteSensGetSensorSubClassName",
                                            "_OrvKiteSensGetSensorType",
                                            "_OrvKiteSensEnumSensors",
                                            "_OrvKiteSensGetSensorLabel",
                                            "_OrvKiteSensGetSensorDefaultName",
                                            "_OrvKiteSensGetSensorInfo",
                                            "_OrvKiteSensGetDspLoad",
                                            "_OrvKiteSensGetChannelDescr",
                                            "_OrvKiteSensGetMultChannelDescr",
                                            "_OrvKiteSensIsMatchingChannel",
                                            "_OrvKiteSensGetMultParamDescr",
                                            "_OrvKiteComputeEquation",
                                            "_OrvKiteSensMakeReleaseFile",
                                            "_OrvKiteSensCheckFile",
                                            "_OrvKiteSensGetLastError",
                                            "_OrvKiteSensGetSensorMode"};
    // --defined-only leaves out the symbols that the library merely imports, such as those of the
    // C library.
    std::string cmd = "nm -D --defined-only '" + kLibrary + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> found;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[4000];
        // A defined symbol prints as address, type letter and name. The widths are one below the
        // array sizes to leave room for the terminator.
        if (sscanf(line, "%63s %7s %3999s", addr, type, name) == 3)
            found.insert(name);
    }
    // The exit status shows a failed nm here, before it could pass for a library with no exports.
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(found, expected);

    // RTLD_NOW resolves all references at load time, so an unresolved function fails here and not
    // at its first call.
    void* lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const std::string& name : expected)
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    dlclose(lib);
}

} // namespace
