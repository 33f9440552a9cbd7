// Classes of the Kite quantity ids (4000..4016 and 4017..4042) by the number
// of input channels the recorder computes them from, and the calculation
// types of a PQ starter.  Each takes the value as an unsigned 16-bit number;
// none fails.
//   if (IsPqIdThreeInputs(id)) ...   // 4007..4011, 4041, 4042
#pragma once

#include <cstdint>

inline bool IsPqIdOneInput(uint16_t id)
{
    return id == 4000 || id == 4002 || id == 4003 || (id >= 4012 && id <= 4016);
}

inline bool IsPqIdTwoInputs(uint16_t id)
{
    return (id >= 4017 && id <= 4028) || (id >= 4032 && id <= 4040);
}

inline bool IsPqIdPowerTwoInputs(uint16_t id)
{
    return id >= 4004 && id <= 4006;
}

inline bool IsPqIdPowerSixInputs(uint16_t id)
{
    return id >= 4029 && id <= 4031;
}

inline bool IsPqIdThreeInputs(uint16_t id)
{
    return (id >= 4007 && id <= 4011) || id == 4041 || id == 4042;
}

inline bool IsPqId4017To4042(uint16_t id)
{
    return id >= 4017 && id <= 4042;
}

inline bool IsPqStarterCalcType(uint16_t type)
{
    return type == 5004 || type == 5005 || type == 5012;
}
