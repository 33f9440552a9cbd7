/*
 * Decodes lists of numbers, two in one class and nine in the other, when an accessor is first
 * called. Reading stops at the first number that fails and sets the error flag, after which the
 * accessors answer zero even for numbers already read.
 */
#include "gaugebook/DspLoad.h"

#include <cstring>

void TStrDspLoadSensorInOut::Decode()
{
    m_iCursor = 0;
    // Both numbers must be present.
    if (GetFloat(&m_fIn) != 0) {
        m_fIn = 0;
        SetError();
    }
    if (!m_bError && GetFloat(&m_fOut) != 0) {
        m_fOut = 0;
        SetError();
    }
    SetDecoded();
}

float TStrDspLoadSensorInOut::GetIn()
{
    DecodeIfNeeded();
    if (m_bError)
        m_fIn = 0;
    return m_fIn;
}

float TStrDspLoadSensorInOut::GetOut()
{
    DecodeIfNeeded();
    if (m_bError)
        m_fOut = 0;
    return m_fOut;
}

void TStrDspLoadSensor::Decode()
{
    m_iCursor = 0;
    // Nine numbers, every position present.
    for (float& value : m_afLoads) {
        if (GetFloat(&value) != 0) {
            value = 0;
            SetError();
            break;
        }
    }
    if (!m_bError && GetFloat(&m_fNinth) != 0) {
        m_fNinth = 0;
        SetError();
    }
    SetDecoded();
}

float TStrDspLoadSensor::GetLoad(bool sixth)
{
    DecodeIfNeeded();
    if (m_bError)
        return 0;
    // Indexes count from 0, so 5 is the sixth value and 4 the fifth.
    return m_afLoads[sixth ? 5 : 4];
}

float TStrDspLoadSensor::GetNinth()
{
    DecodeIfNeeded();
    if (m_bError)
        m_fNinth = 0;
    return m_fNinth;
}

void TStrDspLoadSensor::GetLoads(float* out)
{
    DecodeIfNeeded();
    if (m_bError)
        std::memset(m_afLoads, 0, sizeof m_afLoads);
    // Copies eight floats, so out must have room for all of them.
    std::memcpy(out, m_afLoads, sizeof m_afLoads);
}
