// The extension-unit transport: the command primitives as class-specific
// control transfers to the command unit of the device's control interface,
// through the proxy driver. Selector 10 carries command blocks and the
// command status, selector 11 the data phase in blocks of the data-control
// size; every transfer waits at most 5000 ms.
#pragma once

#include <cstdint>

#include "protocol/command_device.h"
#include "protocol/ext_unit_base.h"

namespace protocol {

class CExtUnit : public CExtUnitBase {
 public:
  // `device` belongs to the session and outlives this object.
  CExtUnit(uint8_t unitId, const CommandDevice* device);

  /* 71 */ int32_t ChangeDataControlSize(uint32_t* size) override;
  /* 74 */ int32_t SetCmd(const CommandBlock& tmpl, uint16_t p1, uint16_t p2, uint16_t p3) override;
  /* 75 */ int32_t SetCmd(const CommandBlock& tmpl, uint16_t p1, uint16_t p2) override;
  /* 76 */ int32_t SetCmd(const CommandBlock& tmpl, uint16_t p1) override;
  /* 77 */ int32_t SetCmd(const CommandBlock& tmpl) override;
  /* 78 */ int32_t GetCmdStatus(uint8_t* status8) override;
  /* 79 */ int32_t GetDataCb(uint8_t* buf, uint32_t n, uint32_t* moved, ProgressCallback cb, void* ud) override;
  /* 80 */ int32_t GetDataN(uint8_t* buf, uint32_t n, uint32_t* moved) override;
  /* 81 */ int32_t GetData(uint8_t* block) override;
  /* 82 */ int32_t SetDataCb(const uint8_t* buf, uint32_t n, uint32_t* moved, ProgressCallback cb, void* ud) override;
  /* 83 */ int32_t SetDataN(const uint8_t* buf, uint32_t n, uint32_t* moved) override;
  /* 84 */ int32_t SetData(const uint8_t* block) override;

  uint8_t UnitId() const { return m_unitId; }

 private:
  // One class transfer on a selector of the unit; false with the last error set.
  bool Transfer(uint8_t requestType, uint8_t request, uint8_t selector, uint8_t* buffer, uint32_t length, bool in,
                uint32_t* transferred = nullptr);
  int32_t SendBlock(const CommandBlock& block);
  int32_t ReadBlocks(uint8_t* buf, uint32_t n, uint32_t* moved, ProgressCallback cb, void* ud);
  int32_t WriteBlocks(const uint8_t* buf, uint32_t n, uint32_t* moved, ProgressCallback cb, void* ud);

  uint8_t m_unitId;
  const CommandDevice* m_device;
};

}  // namespace protocol
