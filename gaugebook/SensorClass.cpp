/*
 * Answers questions about sensor classes from a table read out of the open description file on
 * first use and kept until it is cleared. A class is its position in that table, counted from 1,
 * and covers the types from its own base up to just before the next one. Failed lookups mostly
 * return -1 and leave a record in the store, which also supplies the file reader. The search by
 * name combines both sources: the table gives the range of types, and each type's own section
 * gives the name to compare.
 */
#include "gaugebook/SensorClass.h"

#include <new>

#include "gaugebook/SensorsDescr.h"
#include "gaugebook/StrDecode.h"
#include "platform/vcl/IniFile.h"

namespace {

bool SameTextNoCase(const std::string& a, const char* b)
{
    size_t n = a.size();
    for (size_t i = 0; i < n; ++i) {
        // A NUL here means b is the shorter text; leaving now also keeps the later reads of b
        // inside it.
        if (!b[i])
            return false;
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    // "temp" against "temperature" passes the whole loop and is told apart only by this test.
    return b[n] == '\0';
}

} // namespace

int32_t SensorSectionNumber(const std::string& name)
{
    // The length is tested before name[6] is read; compare alone accepts a shorter name.
    if (name.compare(0, 6, "Sensor") != 0 || name.size() < 7 || name[6] < '0' || name[6] > '9')
        return -1;
    int32_t n = 0;
    for (size_t i = 6; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        n = n * 10 + (name[i] - '0');
        // Testing after each digit keeps n at 655359 or less, so a long run of digits cannot
        // overflow.
        if (n > 65535)
            return -1;
    }
    return n;
}

void TSensorClass::Clear()
{
    m_Loaded = 0;
    m_Bases.clear();
    m_Names.clear();
}

void TSensorClass::LoadClasses()
{
    Clear();
    TIniFile* ini = m_pStore->GetIni();
    if (!ini) {
        m_pStore->SetError(SENS_LOG_CALL, 64013, SENS_CAUSE_NOT_OPEN, -1);
        return;
    }
    try {
        std::vector<std::string> lines;
        try {
            ini->ReadSectionValues("Classes", lines);
        } catch (const std::bad_alloc&) {
            m_pStore->SetError(SENS_LOG_CALL, 64012, SENS_CAUSE_OBJECT, -1);
            return;
        }
        for (const std::string& l : lines) {
            TString line(l);
            TStrDecode value(line.ValuePart());
            int32_t base = 0;
            // One bad value drops the whole table, because skipping its line would shift the
            // number of every later class.
            if (value.GetSigned(&base) != 0 || base < 0 || base > 65535) {
                Clear();
                return;
            }
            m_Bases.push_back(base);
            m_Names.push_back(line.KeyPart());
        }
        // Set last, so a loaded table has a name for each base.
        m_Loaded = 1;
    } catch (...) {
        Clear();
        m_pStore->SetError(SENS_LOG_ERROR, 64011, SENS_CAUSE_DATA, -1);
    }
}

bool TSensorClass::EnsureLoaded()
{
    // A failed load leaves the flag at 0, and the next call tries again.
    if (!m_Loaded)
        LoadClasses();
    return m_Loaded != 0;
}

int TSensorClass::GetClassBase(uint8_t sensorClass)
{
    if (!EnsureLoaded())
        return -1;
    if (sensorClass == 0 || sensorClass >= 128) {
        m_pStore->SetError(SENS_LOG_CALL, 64001, SENS_CAUSE_ARGUMENT, -1);
        return -1;
    }
    if (sensorClass > m_Bases.size()) {
        m_pStore->SetError(SENS_LOG_CALL, 64000, SENS_CAUSE_ARGUMENT, -1);
        return -1;
    }
    return m_Bases[sensorClass - 1];
}

int TSensorClass::GetClassName(uint8_t sensorClass, char* buf, int len)
{
    if (!EnsureLoaded())
        return -1;
    if (sensorClass == 0 || sensorClass >= 128) {
        m_pStore->SetError(SENS_LOG_CALL, 64003, SENS_CAUSE_ARGUMENT, -1);
        return -1;
    }
    if (sensorClass > m_Names.size()) {
        m_pStore->SetError(SENS_LOG_CALL, 64002, SENS_CAUSE_ARGUMENT, -1);
        return -1;
    }
    return CopyTextToBuffer(m_Names[sensorClass - 1], buf, len);
}

int TSensorClass::GetSensorClass(uint16_t type)
{
    if (!EnsureLoaded())
        return -1;
    // Relies on ascending bases. With 0, 100 and 200, type 150 stops at k = 1 and gives class 2;
    // the last class has no upper end.
    for (size_t k = 0; k < m_Bases.size(); ++k)
        if (type >= m_Bases[k] && (k + 1 == m_Bases.size() || type < m_Bases[k + 1]))
            return int(k + 1);
    return -1;
}

int TSensorClass::EnumSensors(uint8_t sensorClass, int16_t* types, int max)
{
    if (!EnsureLoaded())
        return -1;
    int32_t low, high;
    // Class 0 stands for all classes together, from the first base upwards.
    if (sensorClass == 0) {
        low = m_Bases.empty() ? 0 : m_Bases[0];
        high = 65535;
    } else if (sensorClass < 128 && sensorClass <= m_Bases.size()) {
        low = m_Bases[sensorClass - 1];
        high = sensorClass == m_Bases.size() ? 65535 : m_Bases[sensorClass] - 1;
    } else {
        m_pStore->SetError(SENS_LOG_CALL, 64010, SENS_CAUSE_ARGUMENT, -1);
        return -1;
    }
    TIniFile* ini = m_pStore->GetIni();
    if (!ini) {
        m_pStore->SetError(SENS_LOG_CALL, 64008, SENS_CAUSE_NOT_OPEN, -1);
        return -1;
    }
    try {
        std::vector<std::string> sections;
        ini->ReadSections(sections);
        int count = 0;
        for (const std::string& name : sections) {
            int32_t n = SensorSectionNumber(name);
            // Sections that are not sensors give -1 and drop out here too, since low is never
            // negative.
            if (n < low || n > high)
                continue;
            if (types) {
                // Without an array the matches are only counted and max plays no part.
                if (count >= max)
                    break;
                // Types above 32767 are stored as negative numbers, 40000 as -25536; a cast back
                // to uint16_t restores them.
                types[count] = int16_t(uint16_t(n));
            }
            ++count;
        }
        return count;
    } catch (...) {
        m_pStore->SetError(SENS_LOG_ERROR, 64009, SENS_CAUSE_DATA, -1);
    }
    return -1;
}

int TSensorClass::GetSensorSubClassName(uint16_t type, char* buf, int len)
{
    TIniFile* ini = m_pStore->GetIni();
    if (!ini) {
        m_pStore->SetError(SENS_LOG_CALL, 64004, SENS_CAUSE_NOT_OPEN, -1);
        return -1;
    }
    TStrSensClassDescr descr(ini->ReadString(SensorSectionName(type), "Class", ""));
    descr.Decode();
    return CopyTextToBuffer(descr.m_Second, buf, len);
}

int TSensorClass::GetSensorType(uint8_t sensorClass, const char* subClassName)
{
    if (!m_pStore->GetIni()) {
        m_pStore->SetError(SENS_LOG_CALL, 64006, SENS_CAUSE_NOT_OPEN, -1);
        return -1;
    }
    try {
        std::vector<int16_t> types(1000);
        int n = EnumSensors(sensorClass, types.data(), int(types.size()));
        if (n < 0) {
            m_pStore->SetError(SENS_LOG_ERROR, 64007, SENS_CAUSE_DATA, -1);
            return -1;
        }
        // A null or empty name looks for the first type whose subclass name is empty.
        bool byName = subClassName && *subClassName;
        for (int i = 0; i < n; ++i) {
            uint16_t type = uint16_t(types[size_t(i)]);
            char name[80];
            if (GetSensorSubClassName(type, name, sizeof name) < 0)
                continue;
            if (byName ? SameTextNoCase(name, subClassName) : name[0] == '\0')
                return type;
        }
        return -1;
    } catch (...) {
        m_pStore->SetError(SENS_LOG_ERROR, 64007, SENS_CAUSE_DATA, -1);
    }
    return -1;
}
