// What a command object needs from the open device of the session: the two
// proxy tokens of its attachment and the number of its control interface.
// The session implements it over its device context; a re-opened device is
// seen at once by the command objects that hold the session's device.
#pragma once

#include <cstdint>

namespace protocol {

class CommandDevice {
 public:
  virtual ~CommandDevice() = default;
  virtual uint32_t ProxyToken1() const = 0;
  virtual uint32_t ProxyToken2() const = 0;
  virtual uint32_t ControlInterfaceNumber() const = 0;
};

// A device given by its values (tools, tests, the procedural commands).
class FixedCommandDevice final : public CommandDevice {
 public:
  FixedCommandDevice(uint32_t token1, uint32_t token2, uint32_t interfaceNumber)
      : token1_(token1), token2_(token2), interface_(interfaceNumber) {}
  uint32_t ProxyToken1() const override { return token1_; }
  uint32_t ProxyToken2() const override { return token2_; }
  uint32_t ControlInterfaceNumber() const override { return interface_; }

 private:
  uint32_t token1_, token2_, interface_;
};

}  // namespace protocol
