// Sensor classes: the table of section Classes (class name and base sensor
// type, one line per class in class order) and the class exports over it.
#ifndef GAUGEBOOK_SENSORCLASS_H
#define GAUGEBOOK_SENSORCLASS_H

#include <cstdint>
#include <string>
#include <vector>

class TSensorsDescr;

// The sensor type named by a listed section name: "Sensor" (exact letters)
// followed by a digit; the digits that follow, 0 to 65535.  -1 otherwise.
int32_t SensorSectionNumber(const std::string& sectionName);

class TSensorClass {
public:
    explicit TSensorClass(TSensorsDescr* store) : m_pStore(store) {}

    int GetClassBase(uint8_t sensorClass);
    int GetClassName(uint8_t sensorClass, char* buf, int len);
    int GetSensorClass(uint16_t type);
    int GetSensorSubClassName(uint16_t type, char* buf, int len);
    int GetSensorType(uint8_t sensorClass, const char* subClassName);
    int EnumSensors(uint8_t sensorClass, int16_t* types, int max);
    // Reads the table; sets loaded on success.
    void LoadClasses();
    // Forgets the table (a description file was closed or another opened).
    void Clear();

private:
    bool EnsureLoaded();

    TSensorsDescr* m_pStore;
    uint8_t m_Loaded = 0;
    std::vector<int32_t> m_Bases;
    std::vector<std::string> m_Names;
};

#endif
