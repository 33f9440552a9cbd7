// libFuzzer target: every input goes through the incoming dispatch, once as
// the answer a client receives and once as a request a responder receives.
#include "src/mms/MmsClient.h"

#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFF)
        return 0;
    static std::vector<uint8_t> out(MMS_PDU_BUFFER);
    static MmsResponderTable table = [] {
        MmsResponderTable t{};
        t.localCbb[0] = 0xF1;
        std::memset(t.localServices, 0xFF, sizeof(t.localServices));
        return t;
    }();
    for (int side = 0; side < 2; ++side) {
        std::unique_ptr<MmsConnection> mc(new MmsConnection);
        MmsConnectionReset(mc.get());
        if (side) {
            mc->responder = &table;
            mc->authMode = 1;
            mc->localMaxPdu = 8192;
            mc->allowBarePrefix = 1;
            mc->state = size && (data[0] & 1); // sometimes already associated
            std::strcpy(mc->logins[0], "op:secret");
        }
        MmsDispatchIncoming(mc.get(), data, uint16_t(size), out.data(), uint16_t(out.size()));
    }
    return 0;
}
