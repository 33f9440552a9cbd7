// The Kite link as the MMS stack sees it: the connection manager's display
// line, the debug dialog's mask and hexadecimal switch, and the progress.
#pragma once

#include "src/cpp/links/ConnectionMgr.h"
#include "src/cpp/shell/DebugDialog.h"

#include "src/mms/MmsGlue.h"

// What the MMS stack sees of the link: its display line and the progress.
class TMmsLinkView final : public IMmsLinkView {
public:
    explicit TMmsLinkView(TConnectionMgr* mgr) : m_pMgr(mgr) {}
    void DisplayMessage(const char* text, uint16_t category) override { m_pMgr->Display(category, text); }
    uint16_t DisplayMask() const override { return g_DebugMask; }
    bool HexCommands() const override { return g_HexCommands; }
    void SetTransferFile(uint32_t fileNumber, uint32_t size, int compression) override
    {
        m_pMgr->SetTransferFile(int32_t(fileNumber), size, uint8_t(compression));
    }
    void BeginTransfer() override { m_pMgr->BeginTransfer(); }
    bool IsSlowLink() override { return m_pMgr->IsSlowLink(); }
    void UpdateProgress(uint32_t octets, bool last) override { m_pMgr->UpdateProgress(octets, last); }

private:
    TConnectionMgr* m_pMgr;
};
