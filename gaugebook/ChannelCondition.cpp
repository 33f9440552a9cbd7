// Answers of the boolean variables of a channel description's conditions.
#include "gaugebook/ComputeEquation.h"

namespace {

bool IsAnalog(const OrvKiteSensChannelProps_t& p)
{
    return p.Digital == 0;
}

// Properties of channel n through the caller's callback.
bool OtherChannel(const TChannelConditionContext& ctx, int16_t channel, OrvKiteSensChannelProps_t* out)
{
    if (!ctx.m_pCallback)
        return false;
    *out = OrvKiteSensChannelProps_t{};
    // The callback reports success with 0, so the comparison turns that into true. The record was
    // zeroed first, so fields the callback leaves alone read as 0.
    return ctx.m_pCallback(channel, out, ctx.m_uUserValue) == 0;
}

} // namespace

// Each refusal returns 1 before *result is touched, so a caller must check the return value before
// reading the byte.
int32_t AnswerChannelCondition(OrvKiteEquationRequest_t request, void* result, void* userData)
{
    const auto* ctx = static_cast<const TChannelConditionContext*>(userData);
    if (!ctx || !ctx->m_pProps || !result)
        return 1;
    const OrvKiteSensChannelProps_t& p = *ctx->m_pProps;
    bool truth = false;
    OrvKiteSensChannelProps_t other;
    switch (request.byId) {
    case EQ_VAR_TYPE_VOLTAGE: truth = IsAnalog(p) && p.Type == 1; break;
    case EQ_VAR_TYPE_CURRENT: truth = IsAnalog(p) && p.Type == 2; break;
    case EQ_VAR_TYPE_AC: truth = IsAnalog(p) && p.AcDc == 1; break;
    case EQ_VAR_TYPE_DC: truth = IsAnalog(p) && p.AcDc == 2; break;
    case EQ_VAR_TYPE_CHANNEL:
        if (!OtherChannel(*ctx, request.sIndex, &other))
            return 1;
        // Digital is compared as zero or non-zero, so 1 and 2 count as the same, while Type and
        // AcDc must be equal numbers.
        truth = (other.Digital != 0) == (p.Digital != 0) && other.Type == p.Type && other.AcDc == p.AcDc;
        break;
    case EQ_VAR_TYPE_SENSOR: truth = p.OnSensor != 0 && p.SensorType == request.sIndex; break;
    case EQ_VAR_PHASE_R:
    case EQ_VAR_PHASE_S:
    case EQ_VAR_PHASE_T:
    // Relies on the four phase ids being consecutive in the order R, S, T, N: EQ_VAR_PHASE_R tests
    // for Phase 1 and EQ_VAR_PHASE_N for Phase 4.
    case EQ_VAR_PHASE_N: truth = p.Phase == request.byId - EQ_VAR_PHASE_R + 1; break;
    case EQ_VAR_PHASE_CHANNEL:
        if (!OtherChannel(*ctx, request.sIndex, &other))
            return 1;
        truth = other.Phase == p.Phase;
        break;
    default: return 1;
    }
    *static_cast<uint8_t*>(result) = truth ? 1 : 0;
    return 0;
}
