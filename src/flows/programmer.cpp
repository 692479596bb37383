// The programmer factory and its save area.
#include "flows/programmer.h"

#include <memory>

#include "flows/env.h"

namespace flows {

namespace {

// The one slot behind DEV_CreateProgrammer, CurrentProgrammer and ResetProgrammer.
ProgrammerSlot g_slot;  // the process's programmer

// Only bus 0 yields a programmer, one USB class per storage kind. Anything else gives nullptr.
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

ProgrammerSlot::ProgrammerSlot() = default;
ProgrammerSlot::~ProgrammerSlot() = default;

// Before the old programmer is destroyed, its buffers are freed and its flow state, selection, OTP
// usage text and image carry-over are saved. The new one gets them back. When MakeLeaf gives
// nullptr, the saved state stays valid for the next rebuild and null is returned.
CDevFlow* ProgrammerSlot::Rebuild(uint32_t kind, uint32_t bus) {
  if (programmer_) {
    programmer_->m_image.FreeBuffers();
    programmer_->m_readBack.clear();
    programmer_->m_readBack.shrink_to_fit();
    saved_.flow = programmer_->m_st;
    saved_.selection = programmer_->m_sel;
    saved_.otpUsageText = programmer_->m_strOtpUsage;
    saved_.image.CarryOverFrom(programmer_->m_image);
    saved_.valid = true;
    programmer_.reset();
  }
  programmer_ = MakeLeaf(kind, bus);
  if (programmer_ && saved_.valid) {
    programmer_->m_st = saved_.flow;
    programmer_->m_sel = saved_.selection;
    programmer_->m_strOtpUsage = saved_.otpUsageText;
    programmer_->m_image.CarryOverFrom(saved_.image);
  }
  return programmer_.get();
}

// Drops the programmer and every saved value, so the next Rebuild starts with nothing carried
// over.
void ProgrammerSlot::Reset() {
  programmer_.reset();
  saved_.valid = false;
  saved_.flow = MpFlowState{};
  saved_.selection = DevFlowState{};
  saved_.otpUsageText.clear();
  saved_.image.FreeBuffers();
  saved_.image.SetImagePath("");
}

CDevFlow* DEV_CreateProgrammer() {
  CDevFlow* programmer = g_slot.Rebuild(GetStorageKind(), GetBusType());
  // Cleared after every rebuild, even one that returned null.
  SetLastErrorCode(0);
  return programmer;
}

CDevFlow* CurrentProgrammer() { return g_slot.Current(); }

void ResetProgrammer() { g_slot.Reset(); }

}  // namespace flows
