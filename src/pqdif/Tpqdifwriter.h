// The own PQDIF writer: builds each logical record as a tree of collections
// in memory, lays the tree out as the record body, compresses it with zlib
// when asked, and writes record header and body.
//
// Usage:
//   TPqdifWriter w(path, ID_COMP_STYLE_RECORDLEVEL, ID_COMP_ALG_ZLIB);  // container written
//   w.CreateDataSource(ds);  w.AddChannelDefinition(cd, ch);  w.AddSeriesDefinition(sd, ch, s);
//   w.WriteDataSource(false);
//   w.CreateObservation(obs); ... w.WriteObservation(true);
//   w.Close();               // the file appears under its name only now
// Records go to a temporary file beside the target; Close gives the
// physically last record the next link 0 and renames the file over the
// target.  A writer destroyed without Close removes its temporary file and
// leaves an older file of that name as it was.  Record operations return
// false on a wrong call order; file failures throw pqdifAPI_exception.
#pragma once

#include "platform/pqdif/format/PqdifRecordFile.h"
#include "src/pqdif/Pqdifstruct.h"
#include "src/pqdif/Tpqdiflist.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Mirel::PQDIFAPI {

class TPqdifWriter {
public:
    TPqdifWriter(const std::string& fileName, uint32_t compressionStyle, uint32_t compressionAlgorithm);
    ~TPqdifWriter();
    TPqdifWriter(const TPqdifWriter&) = delete;
    TPqdifWriter& operator=(const TPqdifWriter&) = delete;

    bool CreateDataSource(const PqdifDataSource_t& ds);
    bool AddChannelDefinition(const PqdifChannelDefn_t& defn, int32_t& channel);
    bool AddSeriesDefinition(const PqdifSeriesDefn_t& defn, int32_t channel, int32_t& series);
    bool WriteDataSource(bool lastRecord);

    bool CreateMonitorSettings(const PqdifMonitorSettings_t& ms);
    bool AddChannelSetting(const PqdifChannelSetting_t& setting);
    bool WriteMonitorSettings(bool lastRecord);

    bool CreateObservation(const PqdifObservation_t& obs);
    bool AddChannelInstance(const PqdifChannelInst_t& inst, int32_t& instance);
    bool AddSeriesInstance(const PqdifSeriesInst_t& inst, int32_t instance);
    bool WriteObservation(bool lastRecord);

    // Finishes the file under its name (see TPqdifRecordFile::Close).
    void Close();

    // Element operations: each appends one element to the collection.
    static void AddGuidScalar(TPqdifList* c, const GUID& tag, const GUID& value);
    static void AddUInt4Scalar(TPqdifList* c, const GUID& tag, uint32_t value);
    static void AddReal8Scalar(TPqdifList* c, const GUID& tag, double value);
    static void AddTimestampScalar(TPqdifList* c, const GUID& tag, const PqdifTimestamp_t& value);
    static void AddBool4Scalar(TPqdifList* c, const GUID& tag, int32_t value);
    static void AddStringVector(TPqdifList* c, const GUID& tag, const char* text,
                                size_t maxLength = SIZE_MAX);
    static void AddCharVector(TPqdifList* c, const GUID& tag, const char* chars, int32_t count);
    static void AddUInt1Vector(TPqdifList* c, const GUID& tag, const uint8_t* values, int32_t count);
    static void AddInt1Vector(TPqdifList* c, const GUID& tag, const int8_t* values, int32_t count);
    static void AddUInt4Vector(TPqdifList* c, const GUID& tag, const uint32_t* values, int32_t count);
    static void AddInt4Vector(TPqdifList* c, const GUID& tag, const int32_t* values, int32_t count);
    static void AddReal4Vector(TPqdifList* c, const GUID& tag, const float* values, int32_t count);
    static void AddReal8Vector(TPqdifList* c, const GUID& tag, const double* values, int32_t count);
    static void AddTimestampVector(TPqdifList* c, const GUID& tag, const PqdifTimestamp_t* values,
                                   int32_t count);
    // Any vector of a physical type with a known value size.
    static void AddVector(TPqdifList* c, const GUID& tag, uint8_t physicalType, const void* values,
                          int32_t count);
    // Any scalar: up to 8 bytes embedded in the header, else linked.
    static void AddScalar(TPqdifList* c, const GUID& tag, uint8_t physicalType, const void* value);
    // A child collection numbered by its parent; isArray marks a collection
    // whose elements are all collections.
    static TPqdifList* AddCollection(TPqdifList* c, const GUID& tag, bool isArray = false);
    // The child collection of c with that number, or nullptr.
    static TPqdifList* FindCollection(TPqdifList* c, int32_t number);
    // Deletes a record tree with every list below it.
    static void FreeTree(TPqdifList* record);

private:
    void WriteContainer(const PqdifContainer_t& container);
    bool WriteTree(TPqdifList*& tree);

    std::string m_FileName;
    TPqdifRecordFile m_File;
    uint32_t m_CompressionStyle;
    uint32_t m_CompressionAlgorithm;
    TPqdifList* m_Container = nullptr;
    TPqdifList* m_DataSource = nullptr;
    TPqdifList* m_MonitorSettings = nullptr;
    TPqdifList* m_Observation = nullptr;
};

} // namespace Mirel::PQDIFAPI
