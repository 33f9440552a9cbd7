/*
 * Builds PQDIF records in memory as trees of element lists and passes them, as runs of bytes, to
 * the record file. The constructor writes the container record at once; after that, data source,
 * monitor settings and observation each have one pending tree, started by a Create call, filled by
 * Add calls and ended by a Write call that lays it out, writes it and frees it. The numbers handed
 * back for channels, series and instances are positions within the pending tree and lose their
 * meaning once it is written. Optional items flagged as absent produce no element.
 */
#include "src/pqdif/Tpqdifwriter.h"

#include "OrvCommon/PqdifIdentifiers.h"
#include "platform/vcl/DateTime.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Mirel::PQDIFAPI {

namespace {

// Links and sizes are stored as 32-bit signed integers, so no offset in a record body may pass
// 2147483647.
constexpr int64_t MaxOffset = std::numeric_limits<int32_t>::max();
const char* const CopyrightNotice = "Copyright (c) Harl Vontar";

// Adds up a collection and everything nested below it, children first, and stores each total in
// its list. LayOutList reads these totals, so this has to run before it. Example: a list with one
// embedded scalar and one empty collection has Size 4 + 2 x 28 = 60; the empty child adds 4, which
// gives 64.
int64_t SubtreeSize(TPqdifList* c)
{
    int64_t size = c->Size;
    for (TPqdifNode* node = c->First(); node != nullptr; node = node->Next) {
        if (TPqdifList* child = node->Child())
            size += SubtreeSize(child);
    }
    // The sum is kept in 64 bits and checked at each level, so the narrowing below loses nothing.
    if (size > MaxOffset)
        throw pqdifAPI_exception("PQDIF record larger than 2 GB");
    c->SubtreeSize = static_cast<int32_t>(size);
    return size;
}

// The node belongs to the caller until it is appended to a list; header fields not set here stay
// zero.
TPqdifNode* NewNode(const GUID& tag, uint8_t elementType, uint8_t physicalType)
{
    TPqdifNode* node = new TPqdifNode;
    node->Header.Tag = tag;
    node->Header.ElementType = elementType;
    node->Header.PhysicalType = physicalType;
    return node;
}

// Appends a linked element whose payload is copied (and padded).
void AppendLinked(TPqdifList* c, TPqdifNode* node, const void* head, size_t headSize, const void* data,
                  size_t dataSize)
{
    size_t total = headSize + dataSize;
    // The margin of 4 leaves room for rounding up to a multiple of 4 without overflowing int32_t.
    // The node is not in a list yet, so each failure exit has to delete it here.
    if (total > static_cast<size_t>(MaxOffset - 4)) {
        delete node;
        throw pqdifAPI_exception("PQDIF element larger than 2 GB");
    }
    int32_t padded = AlignTo4(static_cast<int32_t>(total));
    // calloc zeroes the padding, so the file gets no stray memory: 9 bytes of data occupy 12, the
    // last 3 zero. An empty payload still asks for one byte, because calloc may return null for
    // zero bytes and that would look like a failed allocation.
    void* payload = std::calloc(1, static_cast<size_t>(padded) + (padded == 0 ? 1 : 0));
    if (payload == nullptr) {
        delete node;
        throw std::bad_alloc();
    }
    if (headSize > 0)
        std::memcpy(payload, head, headSize);
    if (dataSize > 0)
        std::memcpy(static_cast<char*>(payload) + headSize, data, dataSize);
    // PayloadSize has to be set before Append, which adds it to the size of the list.
    node->Payload = payload;
    node->PayloadSize = padded;
    node->Header.Embedded = 0;
    // For now the link counts from the first payload byte of this list, since the number of
    // headers in front is not final. With payloads of 16 and 12 bytes already present, the next
    // element gets 28. LayOutList or ResolveLinks later adds the start of the payload area.
    node->Header.Link = c->PayloadOffset;
    node->Header.Size = padded;
    c->PayloadOffset += padded;
    c->Append(node);
}

} // namespace

// ---------------------------------------------------------------------------
// Record bodies of element trees

namespace {

// Lists the bytes of one collection in file order: the count, the headers, then the payloads,
// together c->Size bytes. The pieces point into the tree instead of copying it, so the tree must
// outlive their use. Child collections contribute only their headers here.
void EmitList(TPqdifList* c, std::vector<TPqdifPiece>& pieces)
{
    pieces.push_back({&c->Count, 4});
    for (TPqdifNode* node = c->First(); node != nullptr; node = node->Next)
        pieces.push_back({&node->Header, sizeof node->Header});
    for (TPqdifNode* node = c->First(); node != nullptr; node = node->Next) {
        if (!node->IsCollection() && node->PayloadSize > 0)
            pieces.push_back({node->Payload, static_cast<size_t>(node->PayloadSize)});
    }
}

// Body layout: each collection is followed by the subtrees of its child
// collections in element order; a collection's payloads follow its headers.
void LayOutList(TPqdifList* c, int64_t offset, std::vector<TPqdifPiece>& pieces)
{
    // Payloads start behind the count and headers, the first child collection behind the payloads.
    // Example: at offset 100, two elements with 16 payload bytes in all give payloads = 100 + 4 +
    // 56 = 160 and child = 100 + 76 = 176.
    int64_t payloads = offset + 4 + 28 * static_cast<int64_t>(c->Count);
    int64_t child = offset + c->Size;
    for (TPqdifNode* node = c->First(); node != nullptr; node = node->Next) {
        // A collection element links to the start of its child list, which replaces the
        // provisional link from AddCollection. SubtreeSize skips over the child with all its
        // descendants to reach the next one.
        if (TPqdifList* sub = node->Child()) {
            node->Header.Embedded = 0;
            node->Header.Link = static_cast<int32_t>(child);
            node->Header.Size = 0;
            // Embedded elements are left alone below, because their link field holds the value
            // itself. For the others the provisional offset becomes one from the start of the
            // body, so this function may run only once per tree.
            child += sub->SubtreeSize;
        } else if (!node->Header.Embedded) {
            node->Header.Link = static_cast<int32_t>(payloads + node->Header.Link);
        }
    }
    EmitList(c, pieces);
    // The second pass starts from the same offset and takes the same steps as the first, so each
    // child list lands exactly where its link points. It cannot be merged with the first pass, as
    // the pieces of this list must precede those of its children.
    child = offset + c->Size;
    for (TPqdifNode* node = c->First(); node != nullptr; node = node->Next) {
        if (TPqdifList* sub = node->Child()) {
            LayOutList(sub, child, pieces);
            child += sub->SubtreeSize;
        }
    }
}

// Writes a record with nested collections. The sizes must be computed first, then the links, and
// only then may the body be handed over; ResolveLinks must not be called on such a tree, since
// LayOutList sets the links itself.
void WriteListRecord(TPqdifRecordFile& file, TPqdifList* record, bool compress)
{
    int64_t bodySize = SubtreeSize(record);
    std::vector<TPqdifPiece> pieces;
    LayOutList(record, 0, pieces);
    file.WriteBody(record->Tag, pieces, bodySize, compress);
}

// Writes a record that has no child collections, uncompressed. It does no layout, so the caller
// must have called ResolveLinks; a nested list would not be emitted.
void WriteFlatListRecord(TPqdifRecordFile& file, TPqdifList* record)
{
    std::vector<TPqdifPiece> pieces;
    EmitList(record, pieces);
    file.WriteBody(record->Tag, pieces, record->Size, false);
}

} // namespace

// ---------------------------------------------------------------------------
// Element operations

void TPqdifWriter::AddScalar(TPqdifList* c, const GUID& tag, uint8_t physicalType, const void* value)
{
    int size = PhysicalTypeSize(physicalType);
    TPqdifNode* node = NewNode(tag, ID_ELEMENT_TYPE_SCALAR, physicalType);
    // A value of up to 8 bytes is stored in the header itself, starting at the link field, and
    // needs no payload. A real8 fills 8 bytes and so runs on past the 4-byte link. A GUID has 16
    // bytes and takes the linked path.
    if (size > 0 && size <= 8) {
        node->Header.Embedded = 1;
        std::memcpy(&node->Header.Link, value, static_cast<size_t>(size));
        c->Append(node);
    } else {
        AppendLinked(c, node, nullptr, 0, value, static_cast<size_t>(size));
    }
}

void TPqdifWriter::AddGuidScalar(TPqdifList* c, const GUID& tag, const GUID& value)
{
    AddScalar(c, tag, ID_PHYS_TYPE_GUID, &value);
}

void TPqdifWriter::AddUInt4Scalar(TPqdifList* c, const GUID& tag, uint32_t value)
{
    AddScalar(c, tag, ID_PHYS_TYPE_UNS_INTEGER4, &value);
}

void TPqdifWriter::AddReal8Scalar(TPqdifList* c, const GUID& tag, double value)
{
    AddScalar(c, tag, ID_PHYS_TYPE_REAL8, &value);
}

void TPqdifWriter::AddTimestampScalar(TPqdifList* c, const GUID& tag, const PqdifTimestamp_t& value)
{
    AddScalar(c, tag, ID_PHYS_TYPE_TIMESTAMPPQDIF, &value);
}

void TPqdifWriter::AddBool4Scalar(TPqdifList* c, const GUID& tag, int32_t value)
{
    AddScalar(c, tag, ID_PHYS_TYPE_BOOLEAN4, &value);
}

// Copies the values behind a 4-byte count, so the caller may release them afterwards. Five real4
// values give 4 + 20 = 24 payload bytes; three char1 values give 7, padded to 8. The count keeps
// the true number, which lets a reader tell values from padding.
void TPqdifWriter::AddVector(TPqdifList* c, const GUID& tag, uint8_t physicalType, const void* values,
                             int32_t count)
{
    int size = PhysicalTypeSize(physicalType);
    // An empty vector is allowed, and only then may values be null. The checks come before the
    // node is created, so throwing leaves nothing to free.
    if (count < 0 || size == 0 || (count > 0 && values == nullptr))
        throw pqdifAPI_exception("Bad PQDIF vector");
    // The product is formed in 64 bits to avoid overflow; the margin of 8 covers the count and the
    // padding.
    if (static_cast<int64_t>(count) * size > MaxOffset - 8)
        throw pqdifAPI_exception("PQDIF element larger than 2 GB");
    TPqdifNode* node = NewNode(tag, ID_ELEMENT_TYPE_VECTOR, physicalType);
    AppendLinked(c, node, &count, sizeof count, values,
                 static_cast<size_t>(count) * static_cast<size_t>(size));
}

void TPqdifWriter::AddStringVector(TPqdifList* c, const GUID& tag, const char* text, size_t maxLength)
{
    // strnlen stops at the end of the field even if no NUL is found there. A null text is treated
    // as an empty one.
    size_t length = text == nullptr ? 0 : strnlen(text, maxLength);
    std::string s(text == nullptr ? "" : text, length);
    // The NUL is stored and counted: "Recorder 7" becomes a vector of 11 characters, and an empty
    // text a vector of 1.
    AddVector(c, tag, ID_PHYS_TYPE_CHAR1, s.c_str(), static_cast<int32_t>(length + 1));
}

void TPqdifWriter::AddCharVector(TPqdifList* c, const GUID& tag, const char* chars, int32_t count)
{
    AddVector(c, tag, ID_PHYS_TYPE_CHAR1, chars, count);
}

void TPqdifWriter::AddUInt1Vector(TPqdifList* c, const GUID& tag, const uint8_t* values, int32_t count)
{
    AddVector(c, tag, ID_PHYS_TYPE_UNS_INTEGER1, values, count);
}

void TPqdifWriter::AddInt1Vector(TPqdifList* c, const GUID& tag, const int8_t* values, int32_t count)
{
    AddVector(c, tag, ID_PHYS_TYPE_INTEGER1, values, count);
}

void TPqdifWriter::AddUInt4Vector(TPqdifList* c, const GUID& tag, const uint32_t* values, int32_t count)
{
    AddVector(c, tag, ID_PHYS_TYPE_UNS_INTEGER4, values, count);
}

void TPqdifWriter::AddInt4Vector(TPqdifList* c, const GUID& tag, const int32_t* values, int32_t count)
{
    AddVector(c, tag, ID_PHYS_TYPE_INTEGER4, values, count);
}

void TPqdifWriter::AddReal4Vector(TPqdifList* c, const GUID& tag, const float* values, int32_t count)
{
    AddVector(c, tag, ID_PHYS_TYPE_REAL4, values, count);
}

void TPqdifWriter::AddReal8Vector(TPqdifList* c, const GUID& tag, const double* values, int32_t count)
{
    AddVector(c, tag, ID_PHYS_TYPE_REAL8, values, count);
}

void TPqdifWriter::AddTimestampVector(TPqdifList* c, const GUID& tag, const PqdifTimestamp_t* values,
                                      int32_t count)
{
    AddVector(c, tag, ID_PHYS_TYPE_TIMESTAMPPQDIF, values, count);
}

// Creates a child list and the element that holds it in c. The returned list belongs to the tree:
// the caller fills it but must not delete it, and FreeTree releases it.
TPqdifList* TPqdifWriter::AddCollection(TPqdifList* c, const GUID& tag, bool isArray)
{
    TPqdifList* child = new TPqdifList(tag);
    TPqdifNode* node = nullptr;
    // Until the node exists nothing else refers to the child list, so it is deleted here if
    // creating the node fails.
    try {
        node = NewNode(tag, ID_ELEMENT_TYPE_COLLECTION, 0);
    } catch (...) {
        delete child;
        throw;
    }
    child->IsArray = isArray ? 1 : 0;
    // Numbers count the child collections of this parent from 0; scalars and vectors do not use
    // one up. They are what FindCollection searches for.
    child->Number = c->NextChildNumber++;
    node->Payload = child;
    node->Header.Link = c->PayloadOffset;
    c->Append(node);
    return child;
}

// Searches the direct children of c only. Returns null for a null list or an unknown number; -1,
// the value given back by failed Add calls, matches nothing because numbers start at 0.
TPqdifList* TPqdifWriter::FindCollection(TPqdifList* c, int32_t number)
{
    if (c == nullptr)
        return nullptr;
    for (TPqdifNode* node = c->First(); node != nullptr; node = node->Next) {
        TPqdifList* child = node->Child();
        if (child != nullptr && child->Number == number)
            return child;
    }
    return nullptr;
}

void TPqdifWriter::FreeTree(TPqdifList* record)
{
    if (record == nullptr)
        return;
    // Children go first, because the nodes hold the pointers to them and are deleted with the
    // record. The recursion relies on null being accepted: Child() is null for scalars and
    // vectors.
    for (TPqdifNode* node = record->First(); node != nullptr; node = node->Next)
        FreeTree(node->Child());
    delete record;
}

// ---------------------------------------------------------------------------
// TPqdifWriter

TPqdifWriter::TPqdifWriter(const std::string& fileName, uint32_t compressionStyle,
                           uint32_t compressionAlgorithm)
    : m_FileName(fileName), m_File(fileName), m_CompressionStyle(compressionStyle),
      m_CompressionAlgorithm(compressionAlgorithm)
{
    // The container record is written here, so it precedes the records written by the later Write
    // calls.
    PqdifContainer_t container{};
    InitContainer(container);
    container.Version[0] = 1;
    container.Version[1] = 0;
    // The field holds 63 characters: a longer path keeps its file name.
    std::string name = fileName;
    // Example: a path of 80 characters ending in "/site/day1.pqd" is stored as "day1.pqd". Both
    // kinds of slash count as separators. A name that is still too long is cut by CopyText.
    if (name.size() >= PQDIF_TEXT_SIZE) {
        size_t slash = name.find_last_of("/\\");
        if (slash != std::string::npos)
            name = name.substr(slash + 1);
    }
    CopyText(container.FileName, name);
    container.Creation = ToPqdifTimestamp(Sysutils::Now());
    container.NoCopyright = 0;
    CopyText(container.Copyright, CopyrightNotice);
    container.NoCompressionStyle = 0;
    container.CompressionStyle = compressionStyle;
    container.NoCompressionAlgorithm = 0;
    container.CompressionAlgorithm = compressionAlgorithm;
    // The checksum element is present only when a compression style is set, and its value is 0.
    if (compressionStyle != 0) {
        container.NoCompressionChecksum = 0;
        container.CompressionChecksum = 0;
    }
    // The destructor does not run when a constructor throws, so the half-built tree has to be
    // freed here.
    try {
        WriteContainer(container);
    } catch (...) {
        FreeTree(m_Container);
        throw;
    }
}

// Trees that were created but not passed to a Write call are dropped here without being written.
TPqdifWriter::~TPqdifWriter()
{
    FreeTree(m_Container);
    FreeTree(m_DataSource);
    FreeTree(m_MonitorSettings);
    FreeTree(m_Observation);
}

// Closes the file only; pending trees have to be written before this call.
void TPqdifWriter::Close()
{
    m_File.Close();
}

void TPqdifWriter::WriteContainer(const PqdifContainer_t& r)
{
    m_Container = new TPqdifList(tagContainer);
    TPqdifList* c = m_Container;
    AddUInt4Vector(c, tagVersionInfo, r.Version, 2);
    AddStringVector(c, tagFileName, r.FileName, sizeof r.FileName);
    AddTimestampScalar(c, tagCreation, r.Creation);
    if (!r.NoLastSaved)
        AddTimestampScalar(c, tagLastSaved, r.LastSaved);
    if (!r.NoTimesSaved)
        AddUInt4Scalar(c, tagTimesSaved, r.TimesSaved);
    // The table fixes the order of the text elements in the record. Each row carries the size of
    // its own field, as Notes is longer than the rest. The tags are references, so no GUID is
    // copied.
    const struct {
        uint8_t absent;
        const char* text;
        size_t size;
        const GUID& tag;
    } texts[] = {
        {r.NoLanguage, r.Language, sizeof r.Language, tagLanguage},
        {r.NoTitle, r.Title, sizeof r.Title, tagTitle},
        {r.NoSubject, r.Subject, sizeof r.Subject, tagSubject},
        {r.NoAuthor, r.Author, sizeof r.Author, tagAuthor},
        {r.NoKeywords, r.Keywords, sizeof r.Keywords, tagKeywords},
        {r.NoComments, r.Comments, sizeof r.Comments, tagComments},
        {r.NoLastSavedBy, r.LastSavedBy, sizeof r.LastSavedBy, tagLastSavedBy},
        {r.NoApplication, r.Application, sizeof r.Application, tagApplication},
        {r.NoSecurity, r.Security, sizeof r.Security, tagSecurity},
        {r.NoOwner, r.Owner, sizeof r.Owner, tagOwner},
        {r.NoCopyright, r.Copyright, sizeof r.Copyright, tagCopyright},
        {r.NoTrademarks, r.Trademarks, sizeof r.Trademarks, tagTrademarks},
        {r.NoNotes, r.Notes, sizeof r.Notes, tagNotes},
    };
    for (const auto& t : texts) {
        if (!t.absent)
            AddStringVector(c, t.tag, t.text, t.size);
    }
    if (!r.NoCompressionStyle)
        AddUInt4Scalar(c, tagCompressionStyleID, r.CompressionStyle);
    if (!r.NoCompressionAlgorithm)
        AddUInt4Scalar(c, tagCompressionAlgorithmID, r.CompressionAlgorithm);
    if (!r.NoCompressionChecksum)
        AddUInt4Scalar(c, tagCompressionChecksum, r.CompressionChecksum);
    // This must follow the last Add call, because the shift depends on the final element count:
    // with 8 elements each linked payload moves by 4 + 28 x 8 = 228.
    c->ResolveLinks();
    WriteFlatListRecord(m_File, c);
    // Resetting the pointer keeps the destructor from freeing the tree again. If writing throws,
    // the pointer is still set and the constructor frees the tree.
    FreeTree(m_Container);
    m_Container = nullptr;
}

// Takes the member pointer by reference and clears it, so the next Create call of that kind
// succeeds even after a failed write. Returns false when no tree is pending.
bool TPqdifWriter::WriteTree(TPqdifList*& tree)
{
    if (tree == nullptr)
        return false;
    // The tree goes whether or not the write succeeds.
    TPqdifList* record = tree;
    tree = nullptr;
    try {
        // Only the zlib algorithm turns compression on; the compression style is not consulted
        // here.
        WriteListRecord(m_File, record, m_CompressionAlgorithm == ID_COMP_ALG_ZLIB);
    } catch (...) {
        FreeTree(record);
        throw;
    }
    FreeTree(record);
    return true;
}

// Starts the pending data source. Returns false and changes nothing while an earlier one is still
// waiting for WriteDataSource.
bool TPqdifWriter::CreateDataSource(const PqdifDataSource_t& r)
{
    if (m_DataSource != nullptr)
        return false;
    m_DataSource = new TPqdifList(tagRecDataSource);
    TPqdifList* c = m_DataSource;
    AddGuidScalar(c, tagDataSourceTypeID, r.DataSourceType);
    if (!r.NoVendor)
        AddGuidScalar(c, tagVendorID, r.Vendor);
    if (!r.NoEquipment)
        AddGuidScalar(c, tagEquipmentID, r.Equipment);
    if (!r.NoSerialNumber)
        AddStringVector(c, tagSerialNumberDS, r.SerialNumber, sizeof r.SerialNumber);
    if (!r.NoVersion)
        AddStringVector(c, tagVersionDS, r.Version, sizeof r.Version);
    AddStringVector(c, tagNameDS, r.Name, sizeof r.Name);
    if (!r.NoOwner)
        AddStringVector(c, tagOwnerDS, r.Owner, sizeof r.Owner);
    if (!r.NoLocation)
        AddStringVector(c, tagLocationDS, r.Location, sizeof r.Location);
    if (!r.NoTimeZone)
        AddStringVector(c, tagTimeZoneDS, r.TimeZone, sizeof r.TimeZone);
    if (!r.NoCoordinates)
        AddUInt4Vector(c, tagCoordinatesDS, r.Coordinates, 2);
    AddTimestampScalar(c, tagEffective, r.Effective);
    // AddChannelDefinition appends to this array. It is created last, after the scalars and
    // vectors, and is written even if it stays empty, as a count of 0.
    c->Nested = AddCollection(c, tagChannelDefns, true);
    return true;
}

// Appends a channel to the pending data source and hands back its position, counted from 0.
// AddSeriesDefinition needs that number; it is -1 when no data source is pending.
bool TPqdifWriter::AddChannelDefinition(const PqdifChannelDefn_t& r, int32_t& channel)
{
    channel = -1;
    if (m_DataSource == nullptr)
        return false;
    TPqdifList* c = AddCollection(m_DataSource->Nested, tagOneChannelDefn);
    channel = c->Number;
    if (!r.NoChannelName)
        AddStringVector(c, tagChannelName, r.ChannelName, sizeof r.ChannelName);
    AddUInt4Scalar(c, tagPhaseID, r.PhaseId);
    if (!r.NoOtherIdentifier)
        AddStringVector(c, tagOtherChannelIdentifier, r.OtherIdentifier, sizeof r.OtherIdentifier);
    if (!r.NoGroupName)
        AddStringVector(c, tagGroupName, r.GroupName, sizeof r.GroupName);
    AddGuidScalar(c, tagQuantityTypeID, r.QuantityType);
    AddUInt4Scalar(c, tagQuantityMeasuredID, r.QuantityMeasured);
    if (!r.NoPhysicalChannel)
        AddUInt4Scalar(c, tagPhysicalChannel, r.PhysicalChannel);
    if (!r.NoQuantityName)
        AddStringVector(c, tagQuantityName, r.QuantityName, sizeof r.QuantityName);
    if (!r.NoPrimarySeriesIdx)
        AddUInt4Scalar(c, tagPrimarySeriesIdx, r.PrimarySeriesIdx);
    // This array receives the series definitions of the channel through AddSeriesDefinition.
    c->Nested = AddCollection(c, tagSeriesDefns, true);
    return true;
}

// Appends a series to a channel of the pending data source. The channel must be a number from
// AddChannelDefinition for this same data source; otherwise the result is false and series is -1.
// Series numbers start at 0 in each channel.
bool TPqdifWriter::AddSeriesDefinition(const PqdifSeriesDefn_t& r, int32_t channel, int32_t& series)
{
    series = -1;
    if (m_DataSource == nullptr)
        return false;
    TPqdifList* defn = FindCollection(m_DataSource->Nested, channel);
    if (defn == nullptr)
        return false;
    TPqdifList* c = AddCollection(defn->Nested, tagOneSeriesDefn);
    series = c->Number;
    AddGuidScalar(c, tagValueTypeID, r.ValueType);
    AddUInt4Scalar(c, tagQuantityUnitsID, r.UnitsId);
    AddGuidScalar(c, tagQuantityCharacteristicID, r.Characteristic);
    if (!r.NoSignificantDigits)
        AddUInt4Scalar(c, tagQuantitySignificantDigitsID, r.SignificantDigits);
    if (!r.NoResolution)
        AddReal8Scalar(c, tagQuantityResolutionID, r.Resolution);
    AddUInt4Scalar(c, tagStorageMethodID, r.StorageMethod);
    if (!r.NoValueTypeName)
        AddStringVector(c, tagValueTypeName, r.ValueTypeName, sizeof r.ValueTypeName);
    if (!r.NoGreekPrefix)
        AddUInt4Scalar(c, tagHintGreekPrefixID, r.GreekPrefix);
    if (!r.NoPreferredUnits)
        AddUInt4Scalar(c, tagHintPreferredUnitsID, r.PreferredUnits);
    if (!r.NoDefaultDisplay)
        AddUInt4Scalar(c, tagHintDefaultDisplayID, r.DefaultDisplay);
    if (!r.NoProbInterval)
        AddReal8Scalar(c, tagProbInterval, r.ProbInterval);
    if (!r.NoProbPercentile)
        AddReal8Scalar(c, tagProbPercentile, r.ProbPercentile);
    if (!r.NoNominalQuantity)
        AddReal8Scalar(c, tagSeriesNominalQuantity, r.NominalQuantity);
    return true;
}

bool TPqdifWriter::WriteDataSource(bool /*lastRecord: the file's last record ends the chain at Close*/)
{
    return WriteTree(m_DataSource);
}

// Starts the pending monitor settings; returns false while earlier ones have not been written.
bool TPqdifWriter::CreateMonitorSettings(const PqdifMonitorSettings_t& r)
{
    if (m_MonitorSettings != nullptr)
        return false;
    m_MonitorSettings = new TPqdifList(tagRecMonitorSettings);
    TPqdifList* c = m_MonitorSettings;
    AddTimestampScalar(c, tagEffective, r.Effective);
    AddTimestampScalar(c, tagTimeInstalled, r.Installed);
    if (!r.NoRemoved)
        AddTimestampScalar(c, tagTimeRemoved, r.Removed);
    AddBool4Scalar(c, tagUseCalibration, r.UseCalibration);
    AddBool4Scalar(c, tagUseTransducer, r.UseTransducer);
    if (!r.NoNominalFrequency)
        AddReal8Scalar(c, tagNominalFrequency, r.NominalFrequency);
    if (!r.NoPhysicalConnection)
        AddUInt4Scalar(c, tagSettingPhysicalConnection, r.PhysicalConnection);
    c->Nested = AddCollection(c, tagChannelSettingsArray, true);
    return true;
}

// Appends the settings of one channel. The channel is named by r.ChannelDefnIdx, which is written
// as given, and no number is handed back because nothing is nested below a setting.
bool TPqdifWriter::AddChannelSetting(const PqdifChannelSetting_t& r)
{
    if (m_MonitorSettings == nullptr)
        return false;
    TPqdifList* c = AddCollection(m_MonitorSettings->Nested, tagOneChannelSetting);
    AddUInt4Scalar(c, tagChannelDefnIdx, r.ChannelDefnIdx);
    if (!r.NoTriggerType)
        AddUInt4Scalar(c, tagTriggerTypeID, r.TriggerType);
    // The rows give the order in which the elements are written, which differs from the field
    // order of the input record: low limits come before high ones.
    const struct {
        uint8_t absent;
        double value;
        const GUID& tag;
    } reals[] = {
        {r.NoFullScale, r.FullScale, tagFullScale},
        {r.NoNoiseFloor, r.NoiseFloor, tagNoiseFloor},
        {r.NoTriggerLow, r.TriggerLow, tagTriggerLow},
        {r.NoTriggerLowLow, r.TriggerLowLow, tagTriggerLowLow},
        {r.NoTriggerHigh, r.TriggerHigh, tagTriggerHigh},
        {r.NoTriggerHighHigh, r.TriggerHighHigh, tagTriggerHighHigh},
        {r.NoTriggerRate, r.TriggerRate, tagTriggerRate},
        {r.NoTriggerDeadBand, r.TriggerDeadBand, tagTriggerDeadBand},
    };
    for (const auto& v : reals) {
        if (!v.absent)
            AddReal8Scalar(c, v.tag, v.value);
    }
    if (!r.NoTransformerType)
        AddUInt4Scalar(c, tagXDTransformerTypeID, r.TransformerType);
    if (!r.NoSystemSideRatio)
        AddReal8Scalar(c, tagXDSystemSideRatio, r.SystemSideRatio);
    if (!r.NoMonitorSideRatio)
        AddReal8Scalar(c, tagXDMonitorSideRatio, r.MonitorSideRatio);
    if (!r.NoCalTimeSkew)
        AddReal8Scalar(c, tagCalTimeSkew, r.CalTimeSkew);
    if (!r.NoCalOffset)
        AddReal8Scalar(c, tagCalOffset, r.CalOffset);
    if (!r.NoCalRatio)
        AddReal8Scalar(c, tagCalRatio, r.CalRatio);
    if (!r.NoCalMustUseARCal)
        AddBool4Scalar(c, tagCalMustUseARCal, r.CalMustUseARCal);
    return true;
}

bool TPqdifWriter::WriteMonitorSettings(bool /*lastRecord*/)
{
    return WriteTree(m_MonitorSettings);
}

// Starts the pending observation; returns false while an earlier one has not been written.
bool TPqdifWriter::CreateObservation(const PqdifObservation_t& r)
{
    if (m_Observation != nullptr)
        return false;
    m_Observation = new TPqdifList(tagRecObservation);
    TPqdifList* c = m_Observation;
    AddStringVector(c, tagObservationName, r.Name, sizeof r.Name);
    AddTimestampScalar(c, tagTimeCreate, r.TimeCreate);
    AddTimestampScalar(c, tagTimeStart, r.TimeStart);
    AddUInt4Scalar(c, tagTriggerMethodID, r.TriggerMethod);
    if (!r.NoTimeTriggered)
        AddTimestampScalar(c, tagTimeTriggered, r.TimeTriggered);
    if (!r.NoTriggerChannel)
        AddUInt4Scalar(c, tagChannelTriggerIdx, r.TriggerChannel);
    if (!r.NoObservationSerial)
        AddUInt4Scalar(c, tagObservationSerial, r.ObservationSerial);
    if (!r.NoAggregationSerial)
        AddUInt4Scalar(c, tagObservationAggregationSerial, r.AggregationSerial);
    if (!r.NoDisturbanceCategory)
        AddGuidScalar(c, tagDisturbanceCategoryID, r.DisturbanceCategory);
    c->Nested = AddCollection(c, tagChannelInstances, true);
    return true;
}

// Appends a channel to the pending observation and hands back its position for AddSeriesInstance.
// That position is separate from r.ChannelDefnIdx: the first instance added is 0 even if it refers
// to channel definition 3.
bool TPqdifWriter::AddChannelInstance(const PqdifChannelInst_t& r, int32_t& instance)
{
    instance = -1;
    if (m_Observation == nullptr)
        return false;
    TPqdifList* c = AddCollection(m_Observation->Nested, tagOneChannelInst);
    instance = c->Number;
    // The index is not looked up, since the data source tree may already have been written and
    // freed.
    AddUInt4Scalar(c, tagChannelDefnIdx, r.ChannelDefnIdx);
    if (!r.NoMagnitude)
        AddReal8Scalar(c, tagCharactMagnitude, r.Magnitude);
    if (!r.NoDuration)
        AddReal8Scalar(c, tagCharactDuration, r.Duration);
    if (!r.NoFrequency)
        AddReal8Scalar(c, tagCharactFrequency, r.Frequency);
    if (!r.NoTriggerModuleInfo)
        AddUInt4Scalar(c, tagChanTriggerModuleInfo, r.TriggerModuleInfo);
    if (!r.NoTriggerModuleName)
        AddStringVector(c, tagChanTriggerModuleName, r.TriggerModuleName, sizeof r.TriggerModuleName);
    if (!r.NoCrossTriggerDeviceName)
        AddStringVector(c, tagCrossTriggerDeviceName, r.CrossTriggerDeviceName,
                        sizeof r.CrossTriggerDeviceName);
    if (!r.NoCrossTriggerChannel)
        AddUInt4Scalar(c, tagCrossTriggerChanIdx, r.CrossTriggerChannel);
    if (!r.NoChannelTriggerType)
        AddUInt4Scalar(c, tagChanTriggerTypeID, r.ChannelTriggerType);
    if (!r.NoChannelFrequency)
        AddReal8Scalar(c, tagChannelFrequency, r.ChannelFrequency);
    // AddSeriesInstance appends the series of this channel instance here, in the order of the
    // calls.
    c->Nested = AddCollection(c, tagSeriesInstances, true);
    return true;
}

// Appends a series to a channel instance of the pending observation. Returns false without
// touching the tree if no observation is pending, the instance is unknown, or unshared values are
// given with a negative count or a null pointer.
bool TPqdifWriter::AddSeriesInstance(const PqdifSeriesInst_t& r, int32_t instance)
{
    if (m_Observation == nullptr)
        return false;
    TPqdifList* inst = FindCollection(m_Observation->Nested, instance);
    if (inst == nullptr)
        return false;
    // This is tested before AddCollection so that rejected input leaves no empty series behind.
    // ValueCount and Values are ignored for a shared series.
    if (!r.Share && (r.ValueCount < 0 || (r.ValueCount > 0 && r.Values == nullptr)))
        return false;
    TPqdifList* c = AddCollection(inst->Nested, tagOneSeriesInstance);
    if (!r.NoBaseQuantity)
        AddReal8Scalar(c, tagSeriesBaseQuantity, r.BaseQuantity);
    if (!r.NoScale)
        AddReal8Scalar(c, tagSeriesScale, r.Scale);
    if (!r.NoOffset)
        AddReal8Scalar(c, tagSeriesOffset, r.Offset);
    // A shared series stores two indices that name the series holding the values, and has no
    // values element of its own. Base quantity, scale and offset above are still written for it.
    if (r.Share) {
        AddUInt4Scalar(c, tagSeriesShareChannelIdx, r.SharedChannelIdx);
        AddUInt4Scalar(c, tagSeriesShareSeriesIdx, r.SharedSeriesIdx);
        return true;
    }
    // The values are copied into the tree, so the caller's buffer need not last until
    // WriteObservation. With another physical type the series is still added and the result is
    // true.
    switch (r.PhysicalType) {
    case ID_PHYS_TYPE_UNS_INTEGER1:
    case ID_PHYS_TYPE_UNS_INTEGER4:
    case ID_PHYS_TYPE_INTEGER1:
    case ID_PHYS_TYPE_INTEGER4:
    case ID_PHYS_TYPE_REAL4:
    case ID_PHYS_TYPE_REAL8:
    case ID_PHYS_TYPE_TIMESTAMPPQDIF:
    case ID_PHYS_TYPE_CHAR1:
        AddVector(c, tagSeriesValues, static_cast<uint8_t>(r.PhysicalType), r.Values, r.ValueCount);
        break;
    default: break; // no values element for other types
    }
    return true;
}

bool TPqdifWriter::WriteObservation(bool /*lastRecord*/)
{
    return WriteTree(m_Observation);
}

} // namespace Mirel::PQDIFAPI
