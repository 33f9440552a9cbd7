// A Kite order over dial-up whose phone-book entry cannot be read: the
// failure keeps its number and code and says what is missing, the phone
// book (where it was looked for) or the entry in the one that is there.
#include "OrvCommon/Exceptions.h"
#include "LinkTestSupport.h"

#include "src/cpp/links/OrvRasMgr.h"
#include "src/cpp/shell/MainWindowServices.h"

namespace {

using links_test::TTestLinkThread;

TEST(KiteDialUpTexts, AMissingPhoneBookOrEntryIsNamed)
{
    corvane::test::TempDir dir;
    const std::string folder = dir.File("appdata");
    const std::string pbk = folder + "/Microsoft/Network/Connections/Pbk";
    ASSERT_EQ(std::system(("mkdir -p '" + pbk + "'").c_str()), 0);
    const struct {
        const char* name;
        bool setting;   // CORVANE_SHELL_FOLDER_35 names the folder
        bool phoneBook; // the folder holds a phone book (of another entry)
        std::string text;
    } cases[] = {
        {"no setting", false, false,
         "Undefined connection error: no phone book: CORVANE_SHELL_FOLDER_35 and _26 are not set"},
        {"no phone book", true, false,
         "Undefined connection error: no phone book (CORVANE_SHELL_FOLDER_35/26): " + folder +
             "/Microsoft/Network/Connections/Pbk/Rasphone.pbk"},
        {"no entry", true, true,
         "Undefined connection error: no entry \"Kite line\" in the phone book " + pbk + "/Rasphone.pbk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        corvane::test::ScopedEnv env;
        env.Set("CORVANE_LIBRARY_PATH", std::string(CORVANE_BINARY_DIR) + "/bin");
        env.Unset("CORVANE_SHELL_FOLDER_26");
        if (c.setting)
            env.Set("CORVANE_SHELL_FOLDER_35", folder);
        else
            env.Unset("CORVANE_SHELL_FOLDER_35");
        std::remove((pbk + "/Rasphone.pbk").c_str());
        if (c.phoneBook)
            corvane::test::WriteFile(pbk + "/Rasphone.pbk",
                                     "[Other line]\nDeviceName=Modem\nDevice=/dev/null\nEntryType=1\n");
        TTestLinkThread thread(dir.Path());
        TConnectionMgr mgr;
        TConnectionParams& p = mgr.ConnectionParams();
        p.AccessType = ACCESS_RAS;
        p.OrvType = ORV_TYPE_KITE;
        p.OrvNumber = 1234;
        p.ComPort = 2;
        std::strcpy(p.RasEntryName, "Kite line");
        std::strcpy(p.IPAddress, "5551234");
        std::strcpy(p.IEDname, "KITE");
        EXPECT_FALSE(mgr.OpenConnection(&thread));
        const TransactionResult_t r = thread.GetTransactionLog().GetHeader();
        EXPECT_EQ(r.ErrorNumber, RAS_DIAL_REFUSED) << thread.Lines();
        EXPECT_EQ(r.ErrorCode, 1029);
        // The text whole, and in the response's field of 79 characters its
        // middle cut.
        EXPECT_EQ(thread.GetTransactionLog().GetHeaderErrorText(), c.text);
        EXPECT_EQ(std::string(r.ErrorText, strnlen(r.ErrorText, sizeof r.ErrorText)),
                  OrvCommon::FitResponseText(c.text));
        EXPECT_NE(thread.Lines().find(c.text), std::string::npos) << thread.Lines();
        mgr.CloseConnection();
    }
}

} // namespace
