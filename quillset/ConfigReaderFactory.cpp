// The readers that the configuration-set object can create, one case per
// reader slot.  A slot without a case answers its queries with "reader not
// created" (Cause 1).
#include <memory>
#include <string>

#include "quillset/ConfigFileChannel.h"
#include "quillset/ConfigFileCircuit.h"
#include "quillset/ConfigFilePq.h"
#include "quillset/OrvConfig.h"
#include "quillset/SystemReaders.h"

namespace quillset {

namespace {

// The name is appended straight to folder and no separator is added between the two.
std::string PathOf(const std::string& folder, uint32_t typeId)
{
    std::string name;
    FileTypeIdToFileName(typeId, name);
    return folder + name;
}

} // namespace

// Builds a new reader on every call and hands its ownership to the caller. A slot without a case
// gives an empty pointer, so the result must be tested before use.
std::unique_ptr<TConfigFile> TOrvConfig::MakeReader(ReaderSlot slot) const
{
    switch (static_cast<int>(slot)) {
    case SLOT_SYSTEM: return std::make_unique<TConfigFileSystem>(PathOf(m_sFolder, FILETYPE_SYSTEM));
    // These labels share one body because slot and file type advance together. SLOT_SUBORV1 + 2,
    // for example, gives index 2 and file type FILETYPE_SUBORV1 + 2. The slots and the file types
    // must therefore both stay consecutive and in the same order.
    case SLOT_SUBORV1:
    case SLOT_SUBORV1 + 1:
    case SLOT_SUBORV1 + 2:
    case SLOT_SUBORV1 + 3:
    case SLOT_SUBORV1 + 4:
    case SLOT_SUBORV6: {
        const int index = slot - SLOT_SUBORV1;
        return std::make_unique<TConfigFileSubOrv>(PathOf(m_sFolder, FILETYPE_SUBORV1 + index), index);
    }
    case SLOT_HARDWARE: return std::make_unique<TConfigFileHardware>(PathOf(m_sFolder, FILETYPE_HARDWARE));
    case SLOT_CHANNEL: return std::make_unique<TConfigFileChannel>(PathOf(m_sFolder, FILETYPE_CHANNELS));
    case SLOT_SENSOR: return std::make_unique<TConfigFileSensor>(PathOf(m_sFolder, FILETYPE_SENSORS));
    case SLOT_CIRCUIT: return std::make_unique<TConfigFileCircuit>(PathOf(m_sFolder, FILETYPE_CIRCUITS));
    case SLOT_PQ: return std::make_unique<TConfigFilePq>(PathOf(m_sFolder, FILETYPE_PQ));
    default: return nullptr;
    }
}

} // namespace quillset
