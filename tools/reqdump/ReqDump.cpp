// corvane_reqdump <request file>
//
// Prints what the program reads from a request file ("corvane.req"): the
// data directory, the recorder's identity, the connection keys, each request
// with its folder, dates and options, the measurement points, and whether the
// protected password checks (never the password itself).  Each value that the
// program would refuse is printed as "error <number> code <code>" in its
// place.  Exit status: 0 when the file was read, 1 when it is refused as a
// whole (signature or data directory), 2 for a bad command line.
#include "src/cpp/RequestFile.h"
#include "src/cpp/RequestPassword.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/DateTime.h"
#include "com/util/Guid.h"

#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>

namespace {

std::string ErrorOf(const EAException& e)
{
    std::ostringstream out;
    const EOrv32Exception* n = dynamic_cast<const EOrv32Exception*>(&e);
    out << "error " << (n ? n->GetNumber() : 0) << " code " << e.GetErrorCode();
    if (const EOrv32FileException* f = dynamic_cast<const EOrv32FileException*>(&e))
        out << " file " << f->GetFileName();
    out << ": " << e.Message;
    return out.str();
}

// Runs a read and prints its value, or the error it raises.
void Show(const std::string& label, const std::function<std::string()>& read)
{
    std::cout << label << " = ";
    try {
        std::cout << read() << "\n";
    } catch (const EAException& e) {
        std::cout << ErrorOf(e) << "\n";
    } catch (const Sysutils::Exception& e) {
        std::cout << "conversion error: " << e.Message << "\n";
    }
}

std::string GuidText(const GUID& g)
{
    std::ostringstream out;
    out << g;
    return out.str();
}

std::string DateText(TRequestFile& rf, bool from)
{
    System::TDateTime date(-1.0);
    const bool present = from ? rf.ReadFromDate(date) : rf.ReadToDate(date);
    if (!present)
        return "(missing)";
    if (date.Val == -1.0)
        return "(empty)";
    return com::util::FormatDateTime(date, "%0%%1%-%2%-%3% %4%:%5%:%6%.%7%");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: corvane_reqdump <request file>\n";
        return 2;
    }
    try {
        TRequestFile rf(argv[1]);
        std::cout << "File = " << rf.FileName() << "\n";
        std::cout << "DataDirectory = " << rf.GetDataDirectory() << "\n";
        Show("DeviceId", [&] {
            uint16_t sn = 0;
            uint8_t type = 0;
            rf.ReadDeviceId(sn, type);
            return std::to_string(sn) + " type " + std::to_string(type);
        });
        const HarlVontar::vtq_Device_t device = rf.ReadDevice();
        std::cout << "DeviceName = " << device.DeviceName << "\n";
        std::cout << "SerialNumber = " << device.SerialNumber << "\n";
        std::cout << "Firmware = " << device.Firmware << "\n";
        std::cout << "EquipmentGUID = " << GuidText(device.EquipmentGuid) << "\n";
        std::cout << "VendorGUID = " << GuidText(device.VendorGuid) << "\n";
        std::cout << "NominalFrequency = " << rf.ReadNominalFrequency() << "\n";
        std::cout << "TimeBias = " << rf.ReadTimeBias() << "\n";
        for (const char* key : {"AccessType", "HangupTimeout", "CommAddress", "BaudRate", "ComPort",
                                "TapiLineID", "Compression", "Protocol"})
            std::cout << key << " = " << rf.TIniFile::ReadInteger("ConnectionParam", key, 0) << "\n";
        for (const char* key : {"UserName", "IEDname", "IPAddress", "PhoneNbr", "RasEntryName"})
            std::cout << key << " = " << rf.TIniFile::ReadString("ConnectionParam", key, "") << "\n";
        Show("Password", [&] {
            std::string password = rf.ReadPassword();
            const std::string text = password.empty()
                                         ? std::string("(none)")
                                         : "checked, " + std::to_string(password.size()) + " characters";
            WipeString(password);
            return text;
        });
        const TMpInfo mp = rf.ReadMpInfo();
        std::cout << "MeasurementPoints = "
                  << (mp.FromConfiguration ? std::string("from configuration")
                                           : std::to_string(mp.Points.size()))
                  << "\n";
        for (size_t i = 0; i < mp.Points.size(); ++i) {
            std::cout << "  [" << i << "] \"" << mp.Points[i].Name << "\"";
            for (float r : mp.Points[i].Ratios)
                std::cout << " " << r;
            std::cout << "\n";
        }
        const int count = rf.TIniFile::ReadInteger("General", "NbRequest", -1);
        std::cout << "NbRequest = " << count << "\n";
        for (int n = 1; n <= count && n <= 100; ++n) {
            rf.SelectRequest(static_cast<unsigned>(n));
            std::cout << "[Request" << n << "]\n";
            std::cout << "  RequestType = " << rf.ReadInteger("RequestType", -1) << "\n";
            Show("  DataPath", [&] { return rf.ReadDirectory("DataPath"); });
            Show("  FromDate", [&] { return DateText(rf, true); });
            Show("  ToDate", [&] { return DateText(rf, false); });
            std::cout << "  Options = " << rf.ReadOptions() << "\n";
        }
    } catch (const EAException& e) {
        std::cout << "refused: " << ErrorOf(e) << "\n";
        return 1;
    } catch (const Sysutils::Exception& e) {
        std::cout << "refused: " << e.Message << "\n";
        return 1;
    }
    return 0;
}
