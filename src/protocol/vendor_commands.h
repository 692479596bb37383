// The vendor-request table: one row per request that CVendorRequestV2
// sends, with its request type (bit 7 = direction), request code and the
// encoding of its setup packet. Every request but the erase-chip one waits
// 5000 ms.
#pragma once

#include <cstdint>

namespace protocol {

// How the setup packet carries the arguments (address addr, length n,
// byte x, register bytes b and c); see vendor_request.h for the encoders.
enum class SetupEncoding : uint8_t {
  NoData,             // value 0, index 0, no data
  ValueOnly,          // value = x, index 0, length n (0 for the plain value-only form)
  LengthOnly,         // value = n bits 16-19 << 12, index 0, length = n low 16 bits
  Addressed,          // value = n bits 16-19 << 12 | addr bits 16-19 << 8, index = addr low 16 bits
  AddressedWithByte,  // as Addressed, x in the low byte of value
  FlashWrite,         // value = addr bits 16-23 << 8, index = addr low 16 bits, length n
  FlashRead,          // as FlashWrite, x in the low byte of value
  Register,           // value = x, index = c * 256 + b, length = n low 8 bits
  SelectValue,        // value = x * 256 + 5, index 0, no data
};

struct VendorCommand {
  const char* name;     // the operation that sends it
  uint8_t requestType;  // 0x40 host to device, 0xC0 device to host
  uint8_t request;
  SetupEncoding encoding;
};

namespace vendor {

inline constexpr uint8_t kOut = 0x40;
inline constexpr uint8_t kIn = 0xC0;

using enum SetupEncoding;

inline constexpr VendorCommand kGetDevStatus{.name = "GetDevStatus", .requestType = kIn, .request = 0x07, .encoding = ValueOnly};
inline constexpr VendorCommand kResetToUpdateFW{.name = "ResetToUpdateFW", .requestType = kOut, .request = 0x20, .encoding = ValueOnly};
inline constexpr VendorCommand kResetToNewCode{.name = "ResetToNewCode", .requestType = kOut, .request = 0x21, .encoding = ValueOnly};
inline constexpr VendorCommand kResetToRom{.name = "ResetToRom", .requestType = kOut, .request = 0x22, .encoding = NoData};
inline constexpr VendorCommand kReadIMem{.name = "ReadIMem", .requestType = kIn, .request = 0x23, .encoding = Addressed};
inline constexpr VendorCommand kWriteMem{.name = "WriteMem", .requestType = kOut, .request = 0x24, .encoding = Addressed};
inline constexpr VendorCommand kReadMem{.name = "ReadMem", .requestType = kIn, .request = 0x25, .encoding = Addressed};
inline constexpr VendorCommand kReadCode{.name = "ReadCode", .requestType = kIn, .request = 0x26, .encoding = Addressed};
inline constexpr VendorCommand kReadPhy{.name = "ReadPhy", .requestType = kIn, .request = 0x27, .encoding = Addressed};
inline constexpr VendorCommand kWritePhy{.name = "WritePhy", .requestType = kOut, .request = 0x28, .encoding = Addressed};
inline constexpr VendorCommand kNorFlashErase{.name = "NorFlash_Erase", .requestType = kOut, .request = 0x29, .encoding = NoData};
inline constexpr VendorCommand kNorFlashWrite{.name = "NorFlash_Write", .requestType = kOut, .request = 0x2A, .encoding = Addressed};
inline constexpr VendorCommand kNorFlashRead{.name = "NorFlash_Read", .requestType = kIn, .request = 0x2B, .encoding = Addressed};
inline constexpr VendorCommand kNorFlashWriteTag{.name = "NorFlash_WriteTag", .requestType = kOut, .request = 0x2C, .encoding = NoData};
inline constexpr VendorCommand kSfReadId{.name = "SPI_SF_ReadID", .requestType = kIn, .request = 0x2D, .encoding = LengthOnly};
inline constexpr VendorCommand kSfRead{.name = "SPI_SF_Read", .requestType = kIn, .request = 0x2E, .encoding = FlashRead};
inline constexpr VendorCommand kSfWrite{.name = "SPI_SF_Write", .requestType = kOut, .request = 0x2F, .encoding = FlashWrite};
inline constexpr VendorCommand kSfReadSr{.name = "SPI_SF_ReadSr", .requestType = kIn, .request = 0x30, .encoding = LengthOnly};
inline constexpr VendorCommand kSfWriteSr{.name = "SPI_SF_WriteSr", .requestType = kOut, .request = 0x31, .encoding = LengthOnly};
// Waits the time-out of the last SPI_SF_EraseChip call (5000 ms before the first).
inline constexpr VendorCommand kSfEraseChip{.name = "SPI_SF_EraseChip", .requestType = kOut, .request = 0x32, .encoding = NoData};
inline constexpr VendorCommand kSfEraseSector{.name = "SPI_SF_EraseSector", .requestType = kOut, .request = 0x33, .encoding = Addressed};
inline constexpr VendorCommand kSfWriteTag{.name = "SPI_SF_WriteTag", .requestType = kOut, .request = 0x34, .encoding = NoData};
inline constexpr VendorCommand kSfEraseSectorWait{.name = "SPI_SF_EraseSectorWait", .requestType = kOut, .request = 0x35, .encoding = Addressed};
// The completion poll of SPI_SF_EraseSectorWait: one byte, non-zero when done.
inline constexpr VendorCommand kSfEraseSectorDone{.name = "SPI_SF_EraseSectorWait", .requestType = kIn, .request = 0x36, .encoding = LengthOnly};
inline constexpr VendorCommand kEep8Read{.name = "I2C_EEP8_Read", .requestType = kIn, .request = 0x35, .encoding = Addressed};
inline constexpr VendorCommand kEep8Write{.name = "I2C_EEP8_Write", .requestType = kOut, .request = 0x36, .encoding = Addressed};
inline constexpr VendorCommand kEep16Read{.name = "I2C_EEP16_Read", .requestType = kIn, .request = 0x37, .encoding = Addressed};
inline constexpr VendorCommand kEep16Write{.name = "I2C_EEP16_Write", .requestType = kOut, .request = 0x38, .encoding = Addressed};
// The type selects the device's addressing on writes; reads do not send it.
inline constexpr VendorCommand kEepXRead{.name = "I2C_EEPX_Read", .requestType = kIn, .request = 0x39, .encoding = Addressed};
inline constexpr VendorCommand kEepXWrite{.name = "I2C_EEPX_Write", .requestType = kOut, .request = 0x3A, .encoding = AddressedWithByte};
inline constexpr VendorCommand kI2CGenRead{.name = "I2CGenRead", .requestType = kIn, .request = 0x3D, .encoding = Addressed};
inline constexpr VendorCommand kI2CGenWrite{.name = "I2CGenWrite", .requestType = kOut, .request = 0x3E, .encoding = Addressed};
inline constexpr VendorCommand kI2CReadRegister{.name = "I2CRead", .requestType = kIn, .request = 0x50, .encoding = Addressed};
inline constexpr VendorCommand kI2CWriteRegister{.name = "I2CWrite", .requestType = kOut, .request = 0x51, .encoding = Addressed};
inline constexpr VendorCommand kI2CRandomWrite{.name = "I2CRandomWrite", .requestType = kOut, .request = 0x58, .encoding = Addressed};
inline constexpr VendorCommand kI2CRandomRead{.name = "I2CRandomRead", .requestType = kIn, .request = 0x59, .encoding = Addressed};
inline constexpr VendorCommand kRequest6AWrite{.name = "Request6AWrite", .requestType = kOut, .request = 0x6A, .encoding = Register};
// The read half of Request6AWriteRead.
inline constexpr VendorCommand kRequest6ARead{.name = "Request6AWriteRead", .requestType = kIn, .request = 0x6A, .encoding = Register};
inline constexpr VendorCommand kRequest70Set{.name = "Request70Set", .requestType = kOut, .request = 0x70, .encoding = SelectValue};
inline constexpr VendorCommand kRequest70Read{.name = "Request70Read", .requestType = kIn, .request = 0x70, .encoding = AddressedWithByte};
inline constexpr VendorCommand kRequest06Read{.name = "Request06Read", .requestType = kIn, .request = 0x06, .encoding = LengthOnly};
inline constexpr VendorCommand kRequest10Set{.name = "Request10Set", .requestType = kOut, .request = 0x10, .encoding = ValueOnly};

}  // namespace vendor

}  // namespace protocol
