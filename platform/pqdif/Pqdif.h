// Stand-in for the PQDIF element class library: elements (collections,
// scalars, vectors), general and observation records, the flat-file persist
// controller that holds the records and writes them, and the factory.
//
// Usage:
//   CPQDIF_Factory factory;
//   std::unique_ptr<CPQDIF_PC_FlatFile> pc(factory.NewFlatFile());
//   pc->CreateContainer(0, name, creation, 1, 5, 1, 5);
//   long ds = pc->CreateDataSource(1, ID_DS_TYPE_MEASURE, vendor, equipment, {"", "", "R", "", "", ""});
//   long ch = pc->GetRecord(ds)->AddChannelDefn("V1", ID_PHASE_AN, ID_QM_VOLTAGE, ID_QT_WAVEFORM);
//   pc->SetFileName(path); pc->SetCompression(ID_COMP_ALG_ZLIB, ID_COMP_STYLE_RECORDLEVEL);
//   bool ok = pc->WriteFile();
// Records are written by the PQDIF record file that the PQ export's own writer
// uses too.  Texts are CHAR1 vectors with a terminating NUL.
#pragma once

#include "platform/win32/Guid.h"
#include "platform/pqdif/format/PqdifFormat.h"
#include "platform/pqdif/format/PqdifStandardIds.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CPQDIF_Element {
public:
    CPQDIF_Element(const GUID& tag, uint8_t elementType, uint8_t physicalType)
        : m_Tag(tag), m_ElementType(elementType), m_PhysicalType(physicalType)
    {}
    virtual ~CPQDIF_Element() = default;
    const GUID& GetTag() const { return m_Tag; }
    uint8_t GetElementType() const { return m_ElementType; }
    uint8_t GetPhysicalType() const { return m_PhysicalType; }

protected:
    GUID m_Tag;
    uint8_t m_ElementType;
    uint8_t m_PhysicalType;
};

class CPQDIF_E_Scalar : public CPQDIF_Element {
public:
    // value: the raw bytes of one value of the physical type.
    CPQDIF_E_Scalar(const GUID& tag, uint8_t physicalType, const void* value);
    const uint8_t* GetRaw() const { return m_Value; }
    uint32_t GetValueUINT4() const;
    double GetValueREAL8() const;
    GUID GetValueGUID() const;
    Mirel::PQDIFAPI::PqdifTimestamp_t GetValueTimestamp() const;
    void SetRaw(const void* value);

private:
    uint8_t m_Value[16] = {};
};

// The values of a vector made when its record is written, a run at a time,
// instead of being held by the element.
class CPQDIF_VectorSource {
public:
    virtual ~CPQDIF_VectorSource() = default;
    // Writes values first .. first + count - 1 as the raw bytes of the
    // vector's physical type.
    virtual void Fill(int32_t first, int32_t count, uint8_t* out) const = 0;
};

class CPQDIF_E_Vector : public CPQDIF_Element {
public:
    CPQDIF_E_Vector(const GUID& tag, uint8_t physicalType);
    // A CHAR1 vector of the text and its terminating NUL.
    static CPQDIF_E_Vector* NewText(const GUID& tag, const std::string& text);
    void SetCount(int32_t count);
    int32_t GetCount() const { return m_Count; }
    // Stores the value at index (0 <= index < count); the element takes the
    // REAL8 physical type (values stored before are dropped when it had another).
    bool SetValueREAL8(int32_t index, double value);
    // Raw values (count x value size bytes); empty for a vector of a source.
    const std::vector<uint8_t>& GetRaw() const { return m_Data; }
    void SetRaw(const void* data, int32_t count);
    // count values of the physical type, made by the source when written.
    void SetSource(std::shared_ptr<const CPQDIF_VectorSource> source, int32_t count);
    const CPQDIF_VectorSource* GetSource() const { return m_Source.get(); }

private:
    int32_t m_Count = 0;
    std::vector<uint8_t> m_Data;
    std::shared_ptr<const CPQDIF_VectorSource> m_Source;
};

class CPQDIF_E_Collection : public CPQDIF_Element {
public:
    explicit CPQDIF_E_Collection(const GUID& tag);
    // Takes ownership.
    void Add(CPQDIF_Element* element);
    size_t GetCount() const { return m_Elements.size(); }
    CPQDIF_Element* GetElement(size_t index) const;
    // First element of the tag, or nullptr.
    CPQDIF_Element* Find(const GUID& tag) const;
    CPQDIF_E_Collection* FindCollection(const GUID& tag) const;
    // The index-th collection element of the tag (an array's member), or nullptr.
    CPQDIF_E_Collection* GetCollection(const GUID& tag, long index) const;
    long CountOf(const GUID& tag) const;
    // Replaces the first scalar of the tag, or appends one.
    void SetScalar(const GUID& tag, uint8_t physicalType, const void* value);

private:
    std::vector<std::unique_ptr<CPQDIF_Element>> m_Elements;
};

// One logical record: its type tag and its top collection.
class CPQDIF_R_General {
public:
    explicit CPQDIF_R_General(const GUID& recordType);
    virtual ~CPQDIF_R_General() = default;
    const GUID& GetRecordType() const { return m_Type; }
    CPQDIF_E_Collection* GetCollection() { return &m_Top; }
    const CPQDIF_E_Collection* GetCollection() const { return &m_Top; }

    void SetScalarUINT4(const GUID& tag, uint32_t value);
    void SetScalarREAL8(const GUID& tag, double value);

    // Data-source record.
    long AddChannelDefn(const std::string& name, uint32_t phaseId, uint32_t quantityMeasuredId,
                        const GUID& quantityType);
    long AddSeriesDefn(long channelDefn, uint32_t unitsId, const GUID& characteristic, const GUID& valueType,
                       uint32_t storageMethodId);
    bool SetSeriesNominalQuantity(long channelDefn, long seriesDefn, double value);

    // Monitor-settings record.
    void SetMonitorInfo(const Mirel::PQDIFAPI::PqdifTimestamp_t& effective,
                        const Mirel::PQDIFAPI::PqdifTimestamp_t& installed,
                        const Mirel::PQDIFAPI::PqdifTimestamp_t& removed, bool useCalibration,
                        bool useTransducer);
    long AddChannelSetting(uint32_t channelDefn);
    bool SetChannelSettingREAL8(long setting, const GUID& tag, double value);

private:
    GUID m_Type;
    CPQDIF_E_Collection m_Top;
};

// An observation being filled: the observation record with the data-source
// record (and the monitor-settings record) it refers to.
class CPQDIF_R_Observation {
public:
    CPQDIF_R_Observation(CPQDIF_R_General* observation, CPQDIF_R_General* dataSource,
                         CPQDIF_R_General* monitorSettings = nullptr);
    virtual ~CPQDIF_R_Observation() = default;
    long AddChannelInstance(uint32_t channelDefn);
    // Takes ownership of values; -1 (values deleted) for an unknown instance.
    long AddSeriesInstance(long channelInstance, CPQDIF_E_Vector* values);
    bool SetSeriesBaseQuantity(long channelInstance, long seriesInstance, double value);
    CPQDIF_R_General* GetRecord() const { return m_Observation; }

private:
    CPQDIF_R_General* m_Observation;
    CPQDIF_R_General* m_DataSource;
    CPQDIF_R_General* m_MonitorSettings;
};

class CPQDIF_PC_FlatFile {
public:
    CPQDIF_PC_FlatFile() = default;
    virtual ~CPQDIF_PC_FlatFile() = default;

    long CreateContainer(long position, const std::string& fileName,
                         const Mirel::PQDIFAPI::PqdifTimestamp_t& creation, uint32_t v1, uint32_t v2,
                         uint32_t v3, uint32_t v4);
    // texts: serial number, version, name, owner, location, time zone; an
    // empty text adds nothing.
    long CreateDataSource(long position, const GUID& type, const GUID& vendor, const GUID& equipment,
                          const std::vector<std::string>& texts);
    long CreateMonitorSettings(long position);
    long CreateObservation(long position, const std::string& name,
                           const Mirel::PQDIFAPI::PqdifTimestamp_t& timeCreate,
                           const Mirel::PQDIFAPI::PqdifTimestamp_t& timeStart, uint32_t triggerMethod,
                           const Mirel::PQDIFAPI::PqdifTimestamp_t* timeTriggered = nullptr,
                           const std::vector<uint32_t>* triggerChannels = nullptr);
    // nullptr outside the array.
    CPQDIF_R_General* GetRecord(long index) const;
    long GetRecordCount() const { return static_cast<long>(m_Records.size()); }
    // Takes ownership; inserted before position (appended when position is the count).
    long InsertRecord(long position, CPQDIF_R_General* record);

    void SetFileName(const std::string& fileName) { m_FileName = fileName; }
    void SetCompression(uint32_t algorithm, uint32_t style)
    {
        m_CompressionAlgorithm = algorithm;
        m_CompressionStyle = style;
    }
    // Writes every record; false when the file cannot be written (nothing
    // replaces an older file then).
    bool WriteFile();
    // The system's error (a Win32 code) of the last WriteFile that the file
    // itself refused, else 0.
    unsigned long WriteError() const { return m_WriteError; }

private:
    std::vector<std::unique_ptr<CPQDIF_R_General>> m_Records;
    std::string m_FileName;
    unsigned long m_WriteError = 0;
    uint32_t m_CompressionAlgorithm = 0;
    uint32_t m_CompressionStyle = 0;
};

class CPQDIF_Factory {
public:
    CPQDIF_Factory() = default;
    virtual ~CPQDIF_Factory() = default;
    CPQDIF_PC_FlatFile* NewFlatFile() const { return new CPQDIF_PC_FlatFile; }
    CPQDIF_R_Observation* NewObservation(CPQDIF_R_General* observation, CPQDIF_R_General* dataSource,
                                         CPQDIF_R_General* monitorSettings = nullptr) const
    {
        return new CPQDIF_R_Observation(observation, dataSource, monitorSettings);
    }
};
