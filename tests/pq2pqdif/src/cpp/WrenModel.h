// Wren calculated-quantity records and channels made directly, for the tests
// of the Wren channel, its offset maps and the readers over Wren blocks.
#pragma once

#include "pq2pqdif/src/cpp/PqChannelWren.h"

#include <cstring>
#include <memory>

namespace pqtest {

inline PQ_PHYS_CHANNEL Input(uint8_t code, uint8_t kind, uint8_t phase, uint8_t circuit, uint8_t physIndex)
{
    PQ_PHYS_CHANNEL p;
    p.byInputCode = code;
    p.byInputKind = kind;
    p.byPhase = phase;
    p.byCircuit = circuit;
    p.byPhysIndex = physIndex;
    return p;
}

inline PQ_PHYS_CHANNEL NoInput()
{
    return Input(0, 0, 0, 0, 255);
}

// A calculated quantity on one voltage input of circuit 1, phase 1.
inline PQ_CALC_QUANTITY Quantity(uint8_t code, uint8_t unit, float gain = 1.0f, float offset = 0.0f)
{
    PQ_CALC_QUANTITY q;
    std::memset(&q, 0, sizeof q);
    q.wId = 0x0102;
    q.byQuantityCode = code;
    q.byUnit = unit;
    q.byValueFormat = code == 2 ? 0 : 2;
    q.fReference = 230.0f;
    q.fGain = gain;
    q.fOffset = offset;
    q.fLimitLow = 0.0f;
    q.fLimitHigh = 80.0f;
    q.aInputs[0] = Input(0, code == 2 ? 3 : 1, 1, 1, 0);
    q.aInputs[1] = NoInput();
    q.aInputs[2] = NoInput();
    return q;
}

// A channel set up from the record, with the channel type and rank given.
inline std::unique_ptr<TPqChannelWren> MakeWren(const Convert* converter, const PQ_CALC_QUANTITY& q,
                                                PqChannelType type, uint8_t rank = 0, uint8_t card = 0,
                                                uint8_t board = 0, char net = '2')
{
    std::unique_ptr<TPqChannelWren> c(new TPqChannelWren(converter));
    c->Setup(q, board, card, static_cast<uint8_t>(net));
    c->SetChannelType(type);
    c->SetRank(rank);
    return c;
}

// Big-endian 16-bit words of a Wren block.
inline int16_t Be(int value)
{
    const uint16_t v = static_cast<uint16_t>(value);
    return static_cast<int16_t>((v >> 8) | (v << 8));
}

} // namespace pqtest
