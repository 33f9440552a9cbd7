// Decoders of the DSP load values of the sensor-description file.
//
// How to use: build the decoder on the value text and call its accessors; both
// decode on first use and answer zeros while in error (IsError() then tells the
// caller to record a description-file error).
//
//   TStrDspLoadSensorInOut io(valueOfSensorInOut10k);   // "1.5, 2"
//   float in = io.GetIn(), out = io.GetOut();
//
//   TStrDspLoadSensor s(valueOfDspLoad12k);             // nine numbers
//   float load = s.GetLoad(true);   // sixth value for "DspLoad12k", else GetLoad(false)
//   float ninth = s.GetNinth(); float loads[8]; s.GetLoads(loads);
#ifndef GAUGEBOOK_DSPLOAD_H
#define GAUGEBOOK_DSPLOAD_H

#include "gaugebook/StrDecode.h"

class TStrDspLoadSensorInOut : public TStrDecode {
public:
    using TStrDecode::TStrDecode;
    void Decode() override;
    float GetIn();
    float GetOut();

private:
    float m_fIn = 0;
    float m_fOut = 0;
};

class TStrDspLoadSensor : public TStrDecode {
public:
    using TStrDecode::TStrDecode;
    void Decode() override;
    // The sixth of the first eight values when sixth is set, else the fifth.
    float GetLoad(bool sixth);
    float GetNinth();
    // Copies the first eight values (eight zeros while in error).
    void GetLoads(float* out);

private:
    float m_fNinth = 0;
    float m_afLoads[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

#endif // GAUGEBOOK_DSPLOAD_H
