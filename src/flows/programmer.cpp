// The programmer factory and its save area.
#include "flows/programmer.h"

#include <memory>

#include "flows/env.h"

namespace flows {

namespace {

std::unique_ptr<CDevFlow> g_programmer;

// What a rebuilt programmer continues with: everything from the
// configuration layer on except the buffers.
struct SaveArea {
  bool valid = false;
  MpFlowState flow;
  DevFlowState selection;
  std::string otpUsageText;
  ImageRecord image;
};

SaveArea g_saveArea;  // process-wide save area of the factory

SaveArea& Saved() { return g_saveArea; }

std::unique_ptr<CDevFlow> MakeLeaf(uint32_t kind, uint32_t bus) {
  if (bus != 0) return nullptr;
  switch (kind) {
    case core::StorageKind::FLASH:
      return std::make_unique<CSPIFlashInfo_USB>();
    case core::StorageKind::EEPROM8:
      return std::make_unique<CEepromInfo8_USB>();
    case core::StorageKind::EEPROM16:
      return std::make_unique<CEepromInfo16_USB>();
    case core::StorageKind::OTP:
      return std::make_unique<COTPInfo_USB>();
    default:
      return nullptr;
  }
}

}  // namespace

CDevFlow* DEV_CreateProgrammer() {
  SaveArea& save = Saved();
  if (g_programmer) {
    g_programmer->m_image.FreeBuffers();
    g_programmer->m_readBack.clear();
    g_programmer->m_readBack.shrink_to_fit();
    save.flow = g_programmer->m_st;
    save.selection = g_programmer->m_sel;
    save.otpUsageText = g_programmer->m_strOtpUsage;
    save.image.CarryOverFrom(g_programmer->m_image);
    save.valid = true;
    g_programmer.reset();
  }
  g_programmer = MakeLeaf(GetStorageKind(), GetBusType());
  if (g_programmer && save.valid) {
    g_programmer->m_st = save.flow;
    g_programmer->m_sel = save.selection;
    g_programmer->m_strOtpUsage = save.otpUsageText;
    g_programmer->m_image.CarryOverFrom(save.image);
  }
  SetLastErrorCode(0);
  return g_programmer.get();
}

CDevFlow* CurrentProgrammer() { return g_programmer.get(); }

void ResetProgrammer() {
  g_programmer.reset();
  SaveArea& save = Saved();
  save.valid = false;
  save.flow = MpFlowState{};
  save.selection = DevFlowState{};
  save.otpUsageText.clear();
  save.image.FreeBuffers();
  save.image.SetImagePath("");
}

}  // namespace flows
