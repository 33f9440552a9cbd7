// OrvConfig.h - TOrvConfig, the configuration-set object, and the library's
// error record.
//
// How to use: TheOrvConfig() is the one process-wide instance.  Its workers
// serve the configuration-set exports (ExportsConfig.cpp).  A worker that
// needs a file's reader calls UseReader(slot) (or Use<TReader>(slot)): the
// reader is created for folder + its file name on first use and loaded with
// the set's unit number while it is not loaded; null means it could not be
// created.  To add a reader, give MakeReader (ConfigReaderFactory.cpp) a
// case for its slot.  The error record is written only through SetError and
// the two SetErrorFrom... members (see Worker.h for the free functions).
#ifndef QUILLSET_ORVCONFIG_H
#define QUILLSET_ORVCONFIG_H

#include <cstdint>
#include <memory>
#include <string>

#include "quillset/ConfigFile.h"
#include "quillset/Exceptions.h"
#include "quillset/OrvKite.h"

namespace quillset {

class TOrvConfig {
public:
    enum ReaderSlot {
        SLOT_SYSTEM,
        SLOT_HARDWARE,
        SLOT_CHANNEL,
        SLOT_SENSOR,
        SLOT_SUBORV1,
        SLOT_SUBORV6 = SLOT_SUBORV1 + 5,
        SLOT_CIRCUIT,
        SLOT_PQ,
        SLOT_COUNT
    };

    TOrvConfig();
    ~TOrvConfig();
    TOrvConfig(const TOrvConfig&) = delete;
    TOrvConfig& operator=(const TOrvConfig&) = delete;

    // Error record.
    void SetError(uint16_t logType, uint16_t locCode, int32_t cause, const char* fileName);
    void SetErrorFromFileException(const CMyFileException& e);
    void SetErrorFromLogException(const CLogException& e);
    int GetLastError(OrvKiteLastError_t* record) const;

    // Workers of the family (OrvConfig.cpp).
    int Open(const char* folder, uint16_t unit);
    int Close();
    int GetCreateConfigStatus(uint8_t* status);
    int IsConfigFileUsed(uint8_t kind, uint8_t* used);
    int GetSystemInfo(OrvKiteSystemInfo_t* info);
    int GetSOrvName(int32_t index, char* buffer, int32_t size);
    int GetSOrvType(int32_t index, int16_t* type, int16_t* subType);
    int GetSOrvAcqSpeed(int32_t index, int32_t* speed);

    // Workers answered by the channel, hardware, circuit, sensor and PQ
    // readers (OrvConfigQueries.cpp).
    int EnumCircuit(uint32_t* cursor, uint16_t filter, OrvKiteCircuitInfo_t* info, int32_t size);
    int GetChannelName(uint32_t id, uint32_t expectedVersion, char* buffer, int32_t size);
    int GetChannelInfo(uint32_t id, OrvKiteChannelInfo_t* info);
    int GetPhysicalChannelInfo(uint16_t terminalCode, OrvKiteChannelInfo_t* info);
    int GetPqCalculatedQuantityInfo(uint32_t id, OrvKitePqCalcQtyInfo_t* info);
    int GetPqInfo(OrvKitePqInfo_t* info);
    int GetSensorsOnChannel(uint32_t id, uint32_t* ids, int32_t size);
    int GetCardNumberForPqStarter(uint32_t sensorId, int32_t* cardNumber);
    int GetCalcTypeForPqStarter(uint32_t sensorId, int16_t* calcType);

    bool IsOpen() const { return m_bOpen; }
    const std::string& GetFolder() const { return m_sFolder; }
    uint16_t GetUnit() const { return m_usUnit; }

    // Reader slots.
    TConfigFile* HeldReader(ReaderSlot slot) const { return m_Readers[slot].get(); }
    TConfigFile* CreateReader(ReaderSlot slot);
    TConfigFile* UseReader(ReaderSlot slot);
    template <class R>
    R* Use(ReaderSlot slot)
    {
        return static_cast<R*>(UseReader(slot));
    }
    void DeleteReaders();

private:
    // Completes a physical analog channel from the hardware file.
    void AddHardwarePart(uint16_t terminalCode, OrvKiteChannelInfo_t* info, uint16_t notCreatedLoc);
    // The reader of a slot for the set's folder, or null when this build
    // has none for it (ConfigReaderFactory.cpp).
    std::unique_ptr<TConfigFile> MakeReader(ReaderSlot slot) const;

    bool m_bOpen;
    std::string m_sFolder;
    uint16_t m_usUnit;
    uint8_t m_byErrorPending;
    OrvKiteLastError_t m_LastError;
    std::unique_ptr<TConfigFile> m_Readers[SLOT_COUNT];
};

TOrvConfig& TheOrvConfig();

} // namespace quillset

#endif
