/*
 * Builds PQDIF records in memory as trees of tagged elements and writes them out as a flat file.
 * The controller's create calls make records with the empty arrays that the add calls later look
 * up, so a record has to be created before channels, series or settings can be added to it. The
 * add calls hand back zero-based indexes that address the new entry in later calls. On writing,
 * each tree is measured first and then cut into pieces that the record file pulls one after
 * another. Large vectors can come from a source that makes their values during that pull.
 */
#include "platform/pqdif/Pqdif.h"

#include "platform/pqdif/format/PqdifRecordFile.h"
#include "platform/pqdif/format/PqdifStandardIds.h"

#include <algorithm>
#include <cstring>
#include <limits>

using Mirel::PQDIFAPI::PhysicalTypeSize;
using Mirel::PQDIFAPI::PqdifTimestamp_t;
namespace P = Mirel::PQDIFAPI;

// ---------------------------------------------------------------------------
// Elements

CPQDIF_E_Scalar::CPQDIF_E_Scalar(const GUID& tag, uint8_t physicalType, const void* value)
    : CPQDIF_Element(tag, P::ID_ELEMENT_TYPE_SCALAR, physicalType)
{
    SetRaw(value);
}

// The whole buffer is cleared first, so a value shorter than 16 bytes leaves zeros behind it and
// nothing of an earlier longer value remains. A null value stores zeros. The caller's pointer must
// give as many bytes as the physical type takes.
void CPQDIF_E_Scalar::SetRaw(const void* value)
{
    int size = PhysicalTypeSize(m_PhysicalType);
    std::memset(m_Value, 0, sizeof m_Value);
    if (value != nullptr && size > 0)
        std::memcpy(m_Value, value, static_cast<size_t>(size));
}

// The getters copy the leading bytes of the buffer without looking at the physical type, so the
// caller has to ask for the kind of value that was stored. memcpy avoids an unaligned or wrongly
// typed read of the byte array.
uint32_t CPQDIF_E_Scalar::GetValueUINT4() const
{
    uint32_t v;
    std::memcpy(&v, m_Value, sizeof v);
    return v;
}

double CPQDIF_E_Scalar::GetValueREAL8() const
{
    double v;
    std::memcpy(&v, m_Value, sizeof v);
    return v;
}

GUID CPQDIF_E_Scalar::GetValueGUID() const
{
    GUID v;
    std::memcpy(&v, m_Value, sizeof v);
    return v;
}

PqdifTimestamp_t CPQDIF_E_Scalar::GetValueTimestamp() const
{
    PqdifTimestamp_t v{};
    std::memcpy(&v, m_Value, sizeof v);
    return v;
}

CPQDIF_E_Vector::CPQDIF_E_Vector(const GUID& tag, uint8_t physicalType)
    : CPQDIF_Element(tag, P::ID_ELEMENT_TYPE_VECTOR, physicalType)
{}

// The length handed on is one more than the text's, so that the NUL of c_str() is stored as a
// value: "V1" gives a count of 3. The caller owns the returned element until it is added to a
// collection.
CPQDIF_E_Vector* CPQDIF_E_Vector::NewText(const GUID& tag, const std::string& text)
{
    CPQDIF_E_Vector* v = new CPQDIF_E_Vector(tag, P::ID_PHYS_TYPE_CHAR1);
    v->SetRaw(text.c_str(), static_cast<int32_t>(text.size() + 1));
    return v;
}

// Turns the vector into one that holds its own bytes, dropping a source if it had one. Bytes that
// still fit the new size are kept and added ones are zero; a negative count becomes 0. Three REAL8
// values give 24 bytes.
void CPQDIF_E_Vector::SetCount(int32_t count)
{
    m_Source.reset();
    if (count < 0)
        count = 0;
    m_Count = count;
    m_Data.resize(static_cast<size_t>(count) * static_cast<size_t>(PhysicalTypeSize(m_PhysicalType)));
}

bool CPQDIF_E_Vector::SetValueREAL8(int32_t index, double value)
{
    // A vector of another type, or one fed by a source, is changed to m_Count zeroed doubles
    // before the value goes in. This happens ahead of the index test, so a call that returns false
    // may still have converted the vector. The count itself does not change here; SetCount must
    // have set it.
    if (m_PhysicalType != P::ID_PHYS_TYPE_REAL8 || m_Source) {
        m_PhysicalType = P::ID_PHYS_TYPE_REAL8;
        m_Source.reset();
        m_Data.assign(static_cast<size_t>(m_Count) * sizeof(double), 0);
    }
    if (index < 0 || index >= m_Count)
        return false;
    std::memcpy(m_Data.data() + static_cast<size_t>(index) * sizeof value, &value, sizeof value);
    return true;
}

void CPQDIF_E_Vector::SetRaw(const void* data, int32_t count)
{
    SetCount(count);
    // With no bytes to copy the pointer is not touched, so data may be null when count is 0.
    // Otherwise it must give count values of the current physical type.
    if (!m_Data.empty())
        std::memcpy(m_Data.data(), data, m_Data.size());
}

// The held bytes are released, since the values now come from the source at writing time. The
// physical type stays as it was and tells how many bytes Fill has to deliver per value. The shared
// pointer keeps the source alive as long as the element refers to it.
void CPQDIF_E_Vector::SetSource(std::shared_ptr<const CPQDIF_VectorSource> source, int32_t count)
{
    m_Data.clear();
    m_Data.shrink_to_fit();
    m_Count = count < 0 ? 0 : count;
    m_Source = std::move(source);
}

CPQDIF_E_Collection::CPQDIF_E_Collection(const GUID& tag)
    : CPQDIF_Element(tag, P::ID_ELEMENT_TYPE_COLLECTION, 0)
{}

// The element must come from new and must not belong to another collection, because the unique_ptr
// made here deletes it. Insertion order is kept and becomes the order of the headers in the file.
void CPQDIF_E_Collection::Add(CPQDIF_Element* element)
{
    m_Elements.emplace_back(element);
}

CPQDIF_Element* CPQDIF_E_Collection::GetElement(size_t index) const
{
    return index < m_Elements.size() ? m_Elements[index].get() : nullptr;
}

CPQDIF_Element* CPQDIF_E_Collection::Find(const GUID& tag) const
{
    for (const auto& e : m_Elements) {
        if (e->GetTag() == tag)
            return e.get();
    }
    return nullptr;
}

// Unlike Find, this passes over scalars and vectors that carry the same tag, which is what makes
// the cast in GetCollection valid.
CPQDIF_E_Collection* CPQDIF_E_Collection::FindCollection(const GUID& tag) const
{
    return GetCollection(tag, 0);
}

CPQDIF_E_Collection* CPQDIF_E_Collection::GetCollection(const GUID& tag, long index) const
{
    for (const auto& e : m_Elements) {
        // The index is counted down only when tag and element type both match, because && stops
        // earlier otherwise. For tags A, B, A and index 1, the first A lowers it to 0, B leaves it
        // alone and the second A is returned. A negative index finds nothing.
        if (e->GetTag() == tag && e->GetElementType() == P::ID_ELEMENT_TYPE_COLLECTION && index-- == 0)
            return static_cast<CPQDIF_E_Collection*>(e.get());
    }
    return nullptr;
}

// Counts elements of the tag whatever their type, while GetCollection counts collections alone.
// The add methods use count - 1 as the index of a new entry, which holds as long as array member
// tags are given to collections only.
long CPQDIF_E_Collection::CountOf(const GUID& tag) const
{
    long n = 0;
    for (const auto& e : m_Elements) {
        if (e->GetTag() == tag)
            ++n;
    }
    return n;
}

void CPQDIF_E_Collection::SetScalar(const GUID& tag, uint8_t physicalType, const void* value)
{
    for (auto& e : m_Elements) {
        // The physical type has to match too, so the stored value keeps its width. A scalar with
        // the same tag but another physical type is left in place and a second one is appended.
        if (e->GetTag() == tag && e->GetElementType() == P::ID_ELEMENT_TYPE_SCALAR &&
            e->GetPhysicalType() == physicalType) {
            static_cast<CPQDIF_E_Scalar*>(e.get())->SetRaw(value);
            return;
        }
    }
    Add(new CPQDIF_E_Scalar(tag, physicalType, value));
}

// ---------------------------------------------------------------------------
// Records

CPQDIF_R_General::CPQDIF_R_General(const GUID& recordType) : m_Type(recordType), m_Top(recordType) {}

void CPQDIF_R_General::SetScalarUINT4(const GUID& tag, uint32_t value)
{
    m_Top.SetScalar(tag, P::ID_PHYS_TYPE_UNS_INTEGER4, &value);
}

void CPQDIF_R_General::SetScalarREAL8(const GUID& tag, double value)
{
    m_Top.SetScalar(tag, P::ID_PHYS_TYPE_REAL8, &value);
}

long CPQDIF_R_General::AddChannelDefn(const std::string& name, uint32_t phaseId, uint32_t quantityMeasuredId,
                                      const GUID& quantityType)
{
    // The array is put there by CreateDataSource; on a record without it the call returns -1 and
    // changes nothing.
    CPQDIF_E_Collection* defns = m_Top.FindCollection(tagChannelDefns);
    if (defns == nullptr)
        return -1;
    auto* one = new CPQDIF_E_Collection(tagOneChannelDefn);
    one->Add(CPQDIF_E_Vector::NewText(tagChannelName, name));
    one->Add(new CPQDIF_E_Scalar(tagPhaseID, P::ID_PHYS_TYPE_UNS_INTEGER4, &phaseId));
    one->Add(new CPQDIF_E_Scalar(tagQuantityMeasuredID, P::ID_PHYS_TYPE_UNS_INTEGER4, &quantityMeasuredId));
    one->Add(new CPQDIF_E_Scalar(tagQuantityTypeID, P::ID_PHYS_TYPE_GUID, &quantityType));
    // The empty series array is added at once because AddSeriesDefn looks it up and does not
    // create it.
    one->Add(new CPQDIF_E_Collection(tagSeriesDefns));
    defns->Add(one);
    // The new entry is the last of its tag, so its zero-based index is the count less one: the
    // first channel gives 1 - 1 = 0.
    return defns->CountOf(tagOneChannelDefn) - 1;
}

long CPQDIF_R_General::AddSeriesDefn(long channelDefn, uint32_t unitsId, const GUID& characteristic,
                                     const GUID& valueType, uint32_t storageMethodId)
{
    // Each step of the path from array to channel to series array passes a null on, so one test at
    // the end covers a missing array and an unknown channel index alike.
    CPQDIF_E_Collection* defns = m_Top.FindCollection(tagChannelDefns);
    CPQDIF_E_Collection* one = defns ? defns->GetCollection(tagOneChannelDefn, channelDefn) : nullptr;
    CPQDIF_E_Collection* series = one ? one->FindCollection(tagSeriesDefns) : nullptr;
    if (series == nullptr)
        return -1;
    auto* s = new CPQDIF_E_Collection(tagOneSeriesDefn);
    s->Add(new CPQDIF_E_Scalar(tagQuantityUnitsID, P::ID_PHYS_TYPE_UNS_INTEGER4, &unitsId));
    s->Add(new CPQDIF_E_Scalar(tagQuantityCharacteristicID, P::ID_PHYS_TYPE_GUID, &characteristic));
    s->Add(new CPQDIF_E_Scalar(tagValueTypeID, P::ID_PHYS_TYPE_GUID, &valueType));
    s->Add(new CPQDIF_E_Scalar(tagStorageMethodID, P::ID_PHYS_TYPE_UNS_INTEGER4, &storageMethodId));
    series->Add(s);
    // The index counts within this channel only; each channel's series start again at 0.
    return series->CountOf(tagOneSeriesDefn) - 1;
}

bool CPQDIF_R_General::SetSeriesNominalQuantity(long channelDefn, long seriesDefn, double value)
{
    CPQDIF_E_Collection* defns = m_Top.FindCollection(tagChannelDefns);
    CPQDIF_E_Collection* one = defns ? defns->GetCollection(tagOneChannelDefn, channelDefn) : nullptr;
    CPQDIF_E_Collection* series = one ? one->FindCollection(tagSeriesDefns) : nullptr;
    // Both indexes are those returned by AddChannelDefn and AddSeriesDefn. Setting the quantity
    // again overwrites the scalar in place, since SetScalar finds the one stored before.
    CPQDIF_E_Collection* s = series ? series->GetCollection(tagOneSeriesDefn, seriesDefn) : nullptr;
    if (s == nullptr)
        return false;
    s->SetScalar(tagSeriesNominalQuantity, P::ID_PHYS_TYPE_REAL8, &value);
    return true;
}

void CPQDIF_R_General::SetMonitorInfo(const PqdifTimestamp_t& effective, const PqdifTimestamp_t& installed,
                                      const PqdifTimestamp_t& removed, bool useCalibration,
                                      bool useTransducer)
{
    m_Top.SetScalar(tagEffective, P::ID_PHYS_TYPE_TIMESTAMPPQDIF, &effective);
    m_Top.SetScalar(tagTimeInstalled, P::ID_PHYS_TYPE_TIMESTAMPPQDIF, &installed);
    m_Top.SetScalar(tagTimeRemoved, P::ID_PHYS_TYPE_TIMESTAMPPQDIF, &removed);
    // The flags are widened to 32 bits because SetScalar copies as many bytes as BOOLEAN4 takes,
    // more than a bool holds.
    int32_t cal = useCalibration ? 1 : 0;
    int32_t xd = useTransducer ? 1 : 0;
    m_Top.SetScalar(tagUseCalibration, P::ID_PHYS_TYPE_BOOLEAN4, &cal);
    m_Top.SetScalar(tagUseTransducer, P::ID_PHYS_TYPE_BOOLEAN4, &xd);
    // The settings array is created on the first call only, so calling again updates the times and
    // flags but keeps the channel settings already added. AddChannelSetting returns -1 until this
    // has run, as CreateMonitorSettings makes a record without the array.
    if (m_Top.FindCollection(tagChannelSettingsArray) == nullptr)
        m_Top.Add(new CPQDIF_E_Collection(tagChannelSettingsArray));
}

long CPQDIF_R_General::AddChannelSetting(uint32_t channelDefn)
{
    CPQDIF_E_Collection* settings = m_Top.FindCollection(tagChannelSettingsArray);
    if (settings == nullptr)
        return -1;
    auto* one = new CPQDIF_E_Collection(tagOneChannelSetting);
    // The channel definition index is stored as given; whether the data source has such a channel
    // is not checked here.
    one->Add(new CPQDIF_E_Scalar(tagChannelDefnIdx, P::ID_PHYS_TYPE_UNS_INTEGER4, &channelDefn));
    settings->Add(one);
    return settings->CountOf(tagOneChannelSetting) - 1;
}

// The setting is the index returned by AddChannelSetting. The tag is free, so one method serves
// every REAL8 value of a setting; repeating a tag replaces its value.
bool CPQDIF_R_General::SetChannelSettingREAL8(long setting, const GUID& tag, double value)
{
    CPQDIF_E_Collection* settings = m_Top.FindCollection(tagChannelSettingsArray);
    CPQDIF_E_Collection* one = settings ? settings->GetCollection(tagOneChannelSetting, setting) : nullptr;
    if (one == nullptr)
        return false;
    one->SetScalar(tag, P::ID_PHYS_TYPE_REAL8, &value);
    return true;
}

// The three records are borrowed, not owned. They belong to whoever holds them, usually the flat
// file, and the observation record must outlive this object because the add methods write into it.
CPQDIF_R_Observation::CPQDIF_R_Observation(CPQDIF_R_General* observation, CPQDIF_R_General* dataSource,
                                           CPQDIF_R_General* monitorSettings)
    : m_Observation(observation), m_DataSource(dataSource), m_MonitorSettings(monitorSettings)
{}

long CPQDIF_R_Observation::AddChannelInstance(uint32_t channelDefn)
{
    CPQDIF_E_Collection* insts = m_Observation->GetCollection()->FindCollection(tagChannelInstances);
    if (insts == nullptr)
        return -1;
    auto* one = new CPQDIF_E_Collection(tagOneChannelInst);
    one->Add(new CPQDIF_E_Scalar(tagChannelDefnIdx, P::ID_PHYS_TYPE_UNS_INTEGER4, &channelDefn));
    // AddSeriesInstance needs this array and does not make it, so it goes in together with the
    // channel instance.
    one->Add(new CPQDIF_E_Collection(tagSeriesInstances));
    insts->Add(one);
    return insts->CountOf(tagOneChannelInst) - 1;
}

long CPQDIF_R_Observation::AddSeriesInstance(long channelInstance, CPQDIF_E_Vector* values)
{
    CPQDIF_E_Collection* insts = m_Observation->GetCollection()->FindCollection(tagChannelInstances);
    CPQDIF_E_Collection* one = insts ? insts->GetCollection(tagOneChannelInst, channelInstance) : nullptr;
    CPQDIF_E_Collection* series = one ? one->FindCollection(tagSeriesInstances) : nullptr;
    if (series == nullptr) {
        // Ownership of values passes to this method even when it fails, so the caller must not use
        // or delete the vector after a -1.
        delete values;
        return -1;
    }
    auto* s = new CPQDIF_E_Collection(tagOneSeriesInstance);
    s->Add(values);
    series->Add(s);
    return series->CountOf(tagOneSeriesInstance) - 1;
}

bool CPQDIF_R_Observation::SetSeriesBaseQuantity(long channelInstance, long seriesInstance, double value)
{
    CPQDIF_E_Collection* insts = m_Observation->GetCollection()->FindCollection(tagChannelInstances);
    CPQDIF_E_Collection* one = insts ? insts->GetCollection(tagOneChannelInst, channelInstance) : nullptr;
    CPQDIF_E_Collection* series = one ? one->FindCollection(tagSeriesInstances) : nullptr;
    // The series instance is counted within its channel instance, as AddSeriesInstance returns it.
    // The base quantity is stored beside the values in the same collection.
    CPQDIF_E_Collection* s = series ? series->GetCollection(tagOneSeriesInstance, seriesInstance) : nullptr;
    if (s == nullptr)
        return false;
    s->SetScalar(tagSeriesBaseQuantity, P::ID_PHYS_TYPE_REAL8, &value);
    return true;
}

// ---------------------------------------------------------------------------
// Persist controller

long CPQDIF_PC_FlatFile::InsertRecord(long position, CPQDIF_R_General* record)
{
    // A position outside 0 to the count means append: with two records, position 5 becomes 2. The
    // position really used is returned, so callers should keep that one. Inserting before existing
    // records moves their indexes up by one.
    if (position < 0 || position > GetRecordCount())
        position = GetRecordCount();
    m_Records.insert(m_Records.begin() + position, std::unique_ptr<CPQDIF_R_General>(record));
    return position;
}

CPQDIF_R_General* CPQDIF_PC_FlatFile::GetRecord(long index) const
{
    if (index < 0 || index >= GetRecordCount())
        return nullptr;
    return m_Records[static_cast<size_t>(index)].get();
}

long CPQDIF_PC_FlatFile::CreateContainer(long position, const std::string& fileName,
                                         const PqdifTimestamp_t& creation, uint32_t v1, uint32_t v2,
                                         uint32_t v3, uint32_t v4)
{
    auto* r = new CPQDIF_R_General(tagContainer);
    uint32_t version[4] = {v1, v2, v3, v4};
    // The four version numbers form one vector, in the order of the arguments.
    auto* v = new CPQDIF_E_Vector(tagVersionInfo, P::ID_PHYS_TYPE_UNS_INTEGER4);
    v->SetRaw(version, 4);
    r->GetCollection()->Add(v);
    r->GetCollection()->Add(CPQDIF_E_Vector::NewText(tagFileName, fileName));
    r->GetCollection()->Add(new CPQDIF_E_Scalar(tagCreation, P::ID_PHYS_TYPE_TIMESTAMPPQDIF, &creation));
    return InsertRecord(position, r);
}

long CPQDIF_PC_FlatFile::CreateDataSource(long position, const GUID& type, const GUID& vendor,
                                          const GUID& equipment, const std::vector<std::string>& texts)
{
    auto* r = new CPQDIF_R_General(tagRecDataSource);
    CPQDIF_E_Collection* c = r->GetCollection();
    c->Add(new CPQDIF_E_Scalar(tagDataSourceTypeID, P::ID_PHYS_TYPE_GUID, &type));
    c->Add(new CPQDIF_E_Scalar(tagVendorID, P::ID_PHYS_TYPE_GUID, &vendor));
    c->Add(new CPQDIF_E_Scalar(tagEquipmentID, P::ID_PHYS_TYPE_GUID, &equipment));
    const GUID* tags[6] = {&tagSerialNumberDS, &tagVersionDS,  &tagNameDS,
                           &tagOwnerDS,        &tagLocationDS, &tagTimeZoneDS};
    // Texts are matched to tags by position, so a caller skips one by passing an empty string in
    // its place. A shorter list leaves the remaining tags out and entries after the sixth are
    // ignored.
    for (size_t i = 0; i < 6 && i < texts.size(); ++i) {
        if (!texts[i].empty())
            c->Add(CPQDIF_E_Vector::NewText(*tags[i], texts[i]));
    }
    // Present from the start, even when empty, because AddChannelDefn fails without it.
    c->Add(new CPQDIF_E_Collection(tagChannelDefns));
    return InsertRecord(position, r);
}

long CPQDIF_PC_FlatFile::CreateMonitorSettings(long position)
{
    return InsertRecord(position, new CPQDIF_R_General(tagRecMonitorSettings));
}

long CPQDIF_PC_FlatFile::CreateObservation(long position, const std::string& name,
                                           const PqdifTimestamp_t& timeCreate,
                                           const PqdifTimestamp_t& timeStart, uint32_t triggerMethod,
                                           const PqdifTimestamp_t* timeTriggered,
                                           const std::vector<uint32_t>* triggerChannels)
{
    auto* r = new CPQDIF_R_General(tagRecObservation);
    CPQDIF_E_Collection* c = r->GetCollection();
    c->Add(CPQDIF_E_Vector::NewText(tagObservationName, name));
    c->Add(new CPQDIF_E_Scalar(tagTimeCreate, P::ID_PHYS_TYPE_TIMESTAMPPQDIF, &timeCreate));
    c->Add(new CPQDIF_E_Scalar(tagTimeStart, P::ID_PHYS_TYPE_TIMESTAMPPQDIF, &timeStart));
    c->Add(new CPQDIF_E_Scalar(tagTriggerMethodID, P::ID_PHYS_TYPE_UNS_INTEGER4, &triggerMethod));
    // The optional trigger data is left out entirely when it is not given, instead of being
    // written as a zero time or an empty vector.
    if (timeTriggered != nullptr)
        c->Add(new CPQDIF_E_Scalar(tagTimeTriggered, P::ID_PHYS_TYPE_TIMESTAMPPQDIF, timeTriggered));
    if (triggerChannels != nullptr && !triggerChannels->empty()) {
        auto* v = new CPQDIF_E_Vector(tagChannelTriggerIdx, P::ID_PHYS_TYPE_UNS_INTEGER4);
        v->SetRaw(triggerChannels->data(), static_cast<int32_t>(triggerChannels->size()));
        c->Add(v);
    }
    // AddChannelInstance looks for this array and returns -1 if it is missing.
    c->Add(new CPQDIF_E_Collection(tagChannelInstances));
    return InsertRecord(position, r);
}

namespace {

// A record body as the file holds it: every collection is its element count,
// its 28-byte element headers and the padded payloads of its linked
// elements, followed by the bodies of its child collections in element
// order.  Scalars of up to 8 bytes stand in their header; links are offsets
// from the start of the body.
class TBodyLayout {
public:
    // Bytes of the collection with everything below it.
    static int64_t SubtreeSize(const CPQDIF_E_Collection& c)
    {
        // Adds up own bytes and, recursively, those of the child collections. A collection holding
        // one UINT4 scalar and one empty collection takes 4 + 2 x 28 = 60 bytes, plus 4 for the
        // child's count, 64 in all.
        int64_t size = OwnSize(c);
        for (size_t i = 0; i < c.GetCount(); ++i) {
            const CPQDIF_Element* e = c.GetElement(i);
            if (e->GetElementType() == P::ID_ELEMENT_TYPE_COLLECTION)
                size += SubtreeSize(*static_cast<const CPQDIF_E_Collection*>(e));
        }
        // Links are 32-bit offsets, so a larger body could not be addressed.
        if (size > MaxBody)
            throw P::pqdifAPI_exception("PQDIF record larger than 2 GB");
        return size;
    }

    // The pieces of the body of a record whose top collection is top, in
    // the order of the file: the small parts (counts, element headers,
    // scalars, padding) gathered in one buffer, the values of a vector
    // straight from its element or made by its source a run at a time.
    class TPieces {
    public:
        // The whole layout is planned here, before the first piece is handed out. Segments keep
        // plain pointers to the bytes and sources of the elements, so the record must stay alive
        // and unchanged while pieces are taken. The last CloseSmall picks up the small bytes after
        // the final vector.
        explicit TPieces(const CPQDIF_E_Collection& top)
        {
            Emit(top, 0);
            CloseSmall();
        }

        // The next piece; its bytes stay valid until the following call.
        bool Next(P::TPqdifPiece& piece)
        {
            while (m_Next < m_Segments.size()) {
                TSegment& s = m_Segments[m_Next];
                if (s.Source == nullptr) {
                    ++m_Next;
                    // The small buffer may have moved while it grew, so its segments hold offsets
                    // that become pointers only now, when it is complete.
                    piece.Data = s.Data != nullptr ? s.Data : m_Small.data() + s.SmallAt;
                    piece.Size = s.Size;
                    if (piece.Size > 0)
                        return true;
                    continue;
                }
                if (s.Done >= s.Count) {
                    ++m_Next;
                    continue;
                }
                // A source's values come in runs of at most 64 KB. For 20000 REAL8 values a run
                // holds 65536 / 8 = 8192, giving 8192, 8192 and then 3616. The segment stays
                // current until Done reaches Count.
                const int32_t n =
                    std::min<int32_t>(s.Count - s.Done, static_cast<int32_t>(RunBytes / s.ValueSize));
                m_Run.resize(static_cast<size_t>(n) * static_cast<size_t>(s.ValueSize));
                s.Source->Fill(s.Done, n, m_Run.data());
                s.Done += n;
                piece.Data = m_Run.data();
                piece.Size = m_Run.size();
                return true;
            }
            return false;
        }

    private:
        // Bytes of the values a source makes at a time.
        static constexpr size_t RunBytes = 64 * 1024;

        // One stretch of the body in one of three forms: with Source set, values still to be made;
        // with Data set, bytes held by a vector; with neither, bytes of m_Small from SmallAt on.
        // Done records how far a source has got between calls.
        struct TSegment {
            size_t SmallAt = 0;
            const uint8_t* Data = nullptr;
            size_t Size = 0;
            const CPQDIF_VectorSource* Source = nullptr;
            int32_t Count = 0;
            int32_t Done = 0;
            int ValueSize = 0;
        };

        void Put(const void* data, size_t size)
        {
            const uint8_t* p = static_cast<const uint8_t*>(data);
            m_Small.insert(m_Small.end(), p, p + size);
        }
        void Zeros(size_t size) { m_Small.insert(m_Small.end(), size, 0); }
        void CloseSmall()
        {
            // Turns the small bytes gathered since the last call into a segment; if there are
            // none, no segment is added.
            if (m_Small.size() > m_SmallFrom) {
                TSegment s;
                s.SmallAt = m_SmallFrom;
                s.Size = m_Small.size() - m_SmallFrom;
                m_Segments.push_back(s);
            }
            m_SmallFrom = m_Small.size();
        }
        void PutValues(const CPQDIF_E_Vector& v, int64_t bytes)
        {
            if (bytes <= 0)
                return;
            // The vector's count and all small bytes before it must become a segment first, or the
            // values would come ahead of them in the file. An empty vector returns earlier and
            // lets the small run go on.
            CloseSmall();
            TSegment s;
            if (v.GetSource() != nullptr) {
                s.Source = v.GetSource();
                s.Count = v.GetCount();
                s.ValueSize = ValueSize(&v);
            } else {
                s.Data = v.GetRaw().data();
                s.Size = static_cast<size_t>(bytes);
            }
            m_Segments.push_back(s);
        }

        // The collection's subtree, which starts at offset of the body.
        void Emit(const CPQDIF_E_Collection& c, int64_t offset)
        {
            int32_t count = static_cast<int32_t>(c.GetCount());
            Put(&count, 4);
            // Headers come before what they link to, so both running offsets are worked out in
            // advance: payloads start after the last header, child collections after the last
            // payload. The sums take 28 bytes per header, so sizeof h has to agree.
            int64_t payload = offset + 4 + 28 * static_cast<int64_t>(count);
            int64_t child = offset + OwnSize(c);
            for (size_t i = 0; i < c.GetCount(); ++i) {
                const CPQDIF_Element* e = c.GetElement(i);
                // Clearing the header leaves Size and Embedded at 0 where they are not set, and
                // zeros behind an embedded value shorter than 8 bytes.
                P::TPqdifElementHeader h = {};
                h.Tag = e->GetTag();
                h.ElementType = e->GetElementType();
                h.PhysicalType = e->GetPhysicalType();
                if (e->GetElementType() == P::ID_ELEMENT_TYPE_COLLECTION) {
                    // The next child starts where this one's whole subtree ends, hence the step by
                    // SubtreeSize and not by the child's own size.
                    h.Link = static_cast<int32_t>(child);
                    child += SubtreeSize(*static_cast<const CPQDIF_E_Collection*>(e));
                } else if (e->GetElementType() == P::ID_ELEMENT_TYPE_SCALAR) {
                    const uint8_t* value = static_cast<const CPQDIF_E_Scalar*>(e)->GetRaw();
                    int size = ValueSize(e);
                    if (size <= 8) {
                        // Marks that the value itself stands where a linked element has its
                        // offset.
                        h.Embedded = 1;
                        std::memcpy(&h.Link, value, static_cast<size_t>(size));
                    } else {
                        int32_t padded = Padded(size);
                        h.Link = static_cast<int32_t>(payload);
                        h.Size = padded;
                        payload += padded;
                    }
                } else {
                    // A vector's payload is a 4-byte count and then its values, rounded up to a
                    // multiple of 4. The text "V1" has 4 + 3 = 7 bytes and takes 8.
                    int32_t padded = Padded(4 + VectorBytes(*static_cast<const CPQDIF_E_Vector*>(e)));
                    h.Link = static_cast<int32_t>(payload);
                    h.Size = padded;
                    payload += padded;
                }
                Put(&h, sizeof h);
            }
            // Payloads are written in the same element order and with the same padding as the
            // header loop assumed; a change to one loop needs the same change in the other, and in
            // OwnSize, or the links point to the wrong bytes.
            for (size_t i = 0; i < c.GetCount(); ++i) {
                const CPQDIF_Element* e = c.GetElement(i);
                if (e->GetElementType() == P::ID_ELEMENT_TYPE_SCALAR) {
                    int size = ValueSize(e);
                    if (size > 8) {
                        Put(static_cast<const CPQDIF_E_Scalar*>(e)->GetRaw(), static_cast<size_t>(size));
                        Zeros(static_cast<size_t>(Padded(size) - size));
                    }
                } else if (e->GetElementType() == P::ID_ELEMENT_TYPE_VECTOR) {
                    const auto* v = static_cast<const CPQDIF_E_Vector*>(e);
                    int64_t bytes = VectorBytes(*v);
                    int32_t n = v->GetCount();
                    Put(&n, 4);
                    PutValues(*v, bytes);
                    // Fills up to the size given in the header; for the 7 bytes of "V1" that is
                    // one zero.
                    Zeros(static_cast<size_t>(Padded(4 + bytes) - 4 - bytes));
                }
            }
            // Children follow in element order, stepping by the same sizes as in the header loop,
            // so each one lands on the offset its link names.
            int64_t at = offset + OwnSize(c);
            for (size_t i = 0; i < c.GetCount(); ++i) {
                const CPQDIF_Element* e = c.GetElement(i);
                if (e->GetElementType() == P::ID_ELEMENT_TYPE_COLLECTION) {
                    const auto& sub = *static_cast<const CPQDIF_E_Collection*>(e);
                    Emit(sub, at);
                    at += SubtreeSize(sub);
                }
            }
        }

        std::vector<uint8_t> m_Small;
        // Start of the small bytes that are not yet part of a segment.
        size_t m_SmallFrom = 0;
        std::vector<TSegment> m_Segments;
        size_t m_Next = 0;
        // Reused for each run, which is why a piece made by a source is overwritten by a later
        // call of Next.
        std::vector<uint8_t> m_Run;
    };

private:
    static constexpr int64_t MaxBody = std::numeric_limits<int32_t>::max();

    // Rounds up to a multiple of 4: 7 becomes 10 & ~3 = 8, while 8 stays 8.
    static int32_t Padded(int64_t size) { return static_cast<int32_t>((size + 3) & ~int64_t(3)); }

    // A size of 0 means an unknown type. Throwing here also keeps the division by ValueSize in
    // Next from meeting a zero.
    static int ValueSize(const CPQDIF_Element* e)
    {
        int size = PhysicalTypeSize(e->GetPhysicalType());
        if (size == 0)
            throw P::pqdifAPI_exception("Bad PQDIF physical type");
        return size;
    }

    static int64_t VectorBytes(const CPQDIF_E_Vector& v)
    {
        // The product is formed in 64 bits so that it cannot overflow before the test. The margin
        // of 8 leaves room for the count and the padding within 32 bits. A vector without a source
        // must hold at least the bytes its count calls for, since PutValues hands out that many.
        int64_t bytes = static_cast<int64_t>(v.GetCount()) * ValueSize(&v);
        if (v.GetCount() < 0 || bytes > MaxBody - 8 ||
            (v.GetSource() == nullptr && static_cast<int64_t>(v.GetRaw().size()) < bytes))
            throw P::pqdifAPI_exception("Bad PQDIF vector");
        return bytes;
    }

    // Count, headers and padded payloads of the collection itself.
    static int64_t OwnSize(const CPQDIF_E_Collection& c)
    {
        // Must agree with what Emit writes for one collection: scalars of up to 8 bytes add
        // nothing beyond their header, and child collections are left to SubtreeSize.
        int64_t size = 4 + 28 * static_cast<int64_t>(c.GetCount());
        for (size_t i = 0; i < c.GetCount(); ++i) {
            const CPQDIF_Element* e = c.GetElement(i);
            if (e->GetElementType() == P::ID_ELEMENT_TYPE_SCALAR) {
                int bytes = ValueSize(e);
                if (bytes > 8)
                    size += Padded(bytes);
            } else if (e->GetElementType() == P::ID_ELEMENT_TYPE_VECTOR) {
                size += Padded(4 + VectorBytes(*static_cast<const CPQDIF_E_Vector*>(e)));
            }
        }
        return size;
    }
};

} // namespace

// Writes the records in the order they are held. The layout code and the record file report
// failure by exceptions, which are turned into false here.
bool CPQDIF_PC_FlatFile::WriteFile()
{
    m_WriteError = 0;
    try {
        P::TPqdifRecordFile file(m_FileName);
        for (const auto& record : m_Records) {
            const CPQDIF_E_Collection& top = *record->GetCollection();
            // The body goes out piece by piece: no copy of the values is made.
            const int64_t size = TBodyLayout::SubtreeSize(top);
            // Made after the size is known, because SubtreeSize throws for a body over the limit
            // before Emit narrows any offset to 32 bits.
            TBodyLayout::TPieces pieces(top);
            // The container record goes out uncompressed whatever algorithm is set.
            bool compress =
                m_CompressionAlgorithm == ID_COMP_ALG_ZLIB && record->GetRecordType() != tagContainer;
            // The callback refers to the local pieces object, so it is valid only during this
            // call. The pieces together have to add up to the size passed along.
            file.WriteBody(
                record->GetRecordType(), [&pieces](P::TPqdifPiece& piece) { return pieces.Next(piece); },
                size, compress);
        }
        file.Close();
        return true;
    } catch (const P::pqdifAPI_exception& e) {
        // Layout errors such as a bad vector arrive as the same exception type as errors of the
        // file.
        m_WriteError = e.OsError();
        return false;
    } catch (const std::exception&) {
        // Other failures, such as running out of memory, leave the error code at the 0 set on
        // entry.
        return false;
    }
}
