#include "protocol/ext_unit_base.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "protocol/command_trace.h"
#include "protocol/proxy_connection.h"
#include "protocol/sync_operate.h"
#include "platform/text_format.h"

namespace protocol {

namespace {

constexpr uint32_t kPieceThreshold = 0x10000;  // a command covers at most 0xFFFF bytes
constexpr uint32_t kPieceSize = 0x8000;
constexpr uint32_t kI2CLongPiece = 64;

using Template = CExtUnitBase::CommandTemplate;

// Command blocks and texts, one per command.
const Template kGetDevStatus{{0x00, 0xCD, 0, 0, 0x08, 0, 0, 0}, 2, "GetDevStatus SetCmd", "GetDevStatus GetData 0x%X"};
const Template kResetToUpdateFW{{0x00, 0x07, 0, 0, 0, 0, 0, 0}, 1, "ResetToUpdateFW SetCmd", nullptr};
const Template kResetToNewCode{{0x00, 0x08, 0, 0, 0, 0, 0, 0}, 1, "ResetToUpdateFW SetCmd", nullptr};
const Template kResetToRom{{0x00, 0x09, 0, 0, 0, 0, 0, 0}, 0, "ResetToRom SetCmd", nullptr};
const Template kReadIMem{{0x00, 0xC1, 0, 0, 0, 0, 0, 0}, 2, "ReadIMem SetCmd", "ReadIMem GetData 0x%X"};
const Template kReadMem{{0x00, 0xC2, 0, 0, 0, 0, 0, 0}, 2, "ReadMem SetCmd", "ReadMem GetData 0x%X"};
const Template kWriteMem{{0x00, 0x82, 0, 0, 0, 0, 0, 0}, 2, "WriteMem SetCmd", "WriteMem SetData 0x%X"};
const Template kReadCode{{0x00, 0xC3, 0, 0, 0, 0, 0, 0}, 2, "ReadCode SetCmd", "ReadCode GetData 0x%X"};
const Template kReadPhy{{0x00, 0xCC, 0, 0, 0, 0, 0, 0}, 2, "ReadPhy SetCmd", "ReadPhy GetData 0x%X"};
const Template kWritePhy{{0x00, 0x8C, 0, 0, 0, 0, 0, 0}, 2, "WritePhy SetCmd", "WritePhy SetData 0x%X"};
const Template kNorFlashErase{{0x00, 0x04, 0, 0, 0, 0, 0, 0}, 0, "EraseFlash SetCmd", nullptr};
const Template kNorFlashRead{{0x00, 0xC5, 0, 0, 0, 0, 0, 0}, 2, "NorFlash_Read SetCmd", "NorFlash_Read GetData 0x%X"};
const Template kNorFlashWrite{{0x00, 0x85, 0, 0, 0, 0, 0, 0}, 2, "WriteFlash SetCmd", "NorFlash_Read SetData 0x%X"};
const Template kNorFlashWriteTag{{0x00, 0x06, 0, 0, 0, 0, 0, 0}, 0, "NorFlash_WriteTag SetCmd", nullptr};
const Template kSfReadId{{0x02, 0xC1, 0, 0, 0x08, 0, 0, 0}, 0, "SPI_SF_ReadID SetCmd", "SPI_SF_ReadID GetData 0x%X"};
const Template kSfRead{{0x02, 0xC2, 0, 0, 0, 0, 0, 0}, 3, "SPI_SF_Read SetCmd", "SPI_SF_Read GetData 0x%X"};
const Template kSfWrite{{0x02, 0x82, 0, 0, 0, 0, 0, 0}, 3, "SPI_SF_Write SetCmd", "SPI_SF_Read SetData 0x%X"};
const Template kSfReadSr{{0x02, 0xC3, 0, 0, 0x01, 0, 0, 0}, 0, "SPI_SF_ReadSr SetCmd", "SPI_SF_ReadSr GetData 0x%X"};
const Template kSfWriteSr{{0x02, 0x83, 0, 0, 0x01, 0, 0, 0}, 0, "SPI_SF_WriteSr SetCmd", "SPI_SF_WriteSr GetData"};
const Template kSfEraseChip{{0x02, 0x04, 0, 0, 0, 0, 0, 0}, 0, "SPI_SF_EraseChip SetCmd", nullptr};
const Template kSfEraseSector{{0x02, 0x05, 0, 0, 0, 0, 0, 0}, 3, "SPI_SF_EraseSector SetCmd", nullptr};
const Template kSfWriteTag{{0x02, 0x13, 0, 0, 0, 0, 0, 0}, 0, "SPI_SF_WriteTag SetCmd", nullptr};
const Template kEep8Read{{0x02, 0xCB, 0, 0, 0, 0, 0, 0}, 3, "I2C_EEP8_Read SetCmd", "I2C_EEP8_Read GetData 0x%X"};
const Template kEep8Write{{0x02, 0x8B, 0, 0, 0, 0, 0, 0}, 3, "I2C_EEP8_Write SetCmd", "I2C_EEP8_Write SetData 0x%X"};
const Template kEep16Read{{0x02, 0xD1, 0, 0, 0, 0, 0, 0}, 3, "I2C_EEP16_Read SetCmd", "I2C_EEP16_Read GetData 0x%X"};
const Template kEep16Write{{0x02, 0x91, 0, 0, 0, 0, 0, 0}, 3, "I2C_EEP16_Write SetCmd", "I2C_EEP16_Write SetData 0x%X"};
// The 16-bit erase reports with the 8-bit write's texts.
const Template kEep16Erase{{0x02, 0x91, 0, 0, 0, 0, 0, 0}, 3, "I2C_EEP8_Write SetCmd", "I2C_EEP8_Write SetData 0x%X"};
const Template kI2CRead{{0x00, 0xEA, 0, 0, 0, 0, 0, 0}, 2, "I2CRead SetCmd", "I2CRead GetData SlaveAddr=0x%02X"};
const Template kI2CReadReg{{0x00, 0xCA, 0, 0, 0, 0, 0, 0}, 3, "I2CRead SetCmd", "I2CRead GetData 0x%X"};
const Template kI2CWrite{{0x00, 0xAA, 0, 0, 0, 0, 0, 0}, 2, "I2CWrite SetCmd", "I2CWrite SetData SlaveAddr=0x%02X"};
const Template kI2CWriteReg{{0x00, 0x8A, 0, 0, 0, 0, 0, 0}, 3, "I2CWrite SetCmd", "I2CWrite SetData 0x%X"};
const Template kI2CGenRead{{0x00, 0xEA, 0, 0, 0, 0, 0, 0}, 2, "I2CGenRead SetCmd", "I2CGenRead GetData 0x%X"};
const Template kI2CGenWrite{{0x00, 0xAA, 0, 0, 0, 0, 0, 0}, 2, "I2CGenWrite", "I2CGenWrite SetData 0x%X"};
const Template kI2CRandomRead{{0x00, 0xF1, 0, 0, 0, 0, 0, 0}, 2, "I2CRandomRead SetCmd", "I2CRandomRead GetData SlaveAddr=0x%02X"};
const Template kI2CRandomWrite{{0x00, 0xB1, 0, 0, 0, 0, 0, 0}, 2, "I2CRandomWrite", "I2CRandomWrite SetData SlaveAddr=0x%02X"};
const Template kI2CSuperRead{{0x00, 0xF2, 0, 0, 0, 0, 0, 0}, 2, "I2CSuperRead SetCmd", "I2CSuperRead GetData SlaveAddr=0x%02X"};
const Template kI2CSuperWrite{{0x00, 0xB2, 0, 0, 0, 0, 0, 0}, 2, "I2CSuperWrite", "I2CSuperWrite SetData SlaveAddr=0x%02X"};
const Template kI2CLongRead{{0x00, 0xF0, 0, 0, 0, 0, 0, 0}, 3, "I2CLongRead SetCmd", "I2CLongRead GetData 0x%X"};
const Template kI2CLongWrite{{0x00, 0xB0, 0, 0, 0, 0, 0, 0}, 3, "I2CLongWrite SetCmd", "I2CLongWrite SetData 0x%X"};
const Template kOtpWrite{{0x02, 0x97, 0, 0, 0, 0, 0, 0}, 3, "OTPWrite SetCmd", "OTPWrite SetData 0x%X"};
const Template kOtpRead{{0x02, 0xD7, 0, 0, 0, 0, 0, 0}, 2, "OTPRead SetCmd", "OTPRead GetData 0x%X"};
const Template kOtpBlankCheck{{0x02, 0xD8, 0, 0, 0, 0, 0, 0}, 2, "OTPBlankCheck SetCmd", "OTPBlankCheck GetData 0x%X"};
const Template kOtpAllBlankCheck{{0x02, 0xDF, 0, 0, 0, 0, 0, 0}, 3, "OTPAllBlankCheck SetCmd", "OTPAllBlankCheck GetData 0x%X"};
const Template kOtpProgramFailAdr{{0x02, 0xDC, 0, 0, 0x13, 0, 0, 0}, 0, "OTPPrgmFailAddr SetCmd", "OTPPrgmFailAddr GetData 0x%X"};
const Template kDevQualify{{0x00, 0xD0, 0, 0, 0x08, 0, 0, 0}, 0, "DevQualify SetCmd", "DevQualify GetData"};
const Template kOtpTestDec{{0x02, 0xD9, 0, 0, 0, 0, 0, 0}, 2, "OTPTestDec SetCmd", "OTPTestDec GetData 0x%X"};
const Template kOtpWriteTest{{0x02, 0x9A, 0, 0, 0, 0, 0, 0}, 3, "OTPWriteST SetCmd", "OTPWriteST SetData 0x%X"};

uint16_t Low16(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
uint16_t High16(uint32_t v) { return static_cast<uint16_t>(v >> 16); }

// The long-transfer rule: while 0x10000 or more bytes remain, `piece` runs
// the same operation for 0x8000 bytes (through its virtual slot, taking the
// lock again); address and buffer advance after each.
template <typename Buffer, typename Piece>
int32_t RunPieces(uint32_t& addr, uint32_t& len, Buffer*& buf, Piece piece) {
  while (len >= kPieceThreshold) {
    int32_t r = piece(addr, buf);
    if (r != 0) return r;
    addr += kPieceSize;
    buf += kPieceSize;
    len -= kPieceSize;
  }
  return 0;
}

// A failed OTP test command reports a negative result only.
int32_t NegativeResult(int32_t r) { return r > 0 ? static_cast<int32_t>(platform::E_FAIL) : r; }

}  // namespace

CExtUnitBase::CExtUnitBase() : m_lock(platform::NamedMutex::CreateOrOpen(kCommandMutexName)) {}

CExtUnitBase::~CExtUnitBase() = default;

int32_t CExtUnitBase::SendCommand(const CommandTemplate& tmpl, uint16_t p1, uint16_t p2, uint16_t p3) {
  switch (tmpl.params) {
    case 3: return SetCmd(tmpl.tmpl, p1, p2, p3);
    case 2: return SetCmd(tmpl.tmpl, p1, p2);
    case 1: return SetCmd(tmpl.tmpl, p1);
    default: return SetCmd(tmpl.tmpl);
  }
}

int32_t CExtUnitBase::RunCommand(const CommandTemplate& tmpl, uint16_t p1, uint16_t p2, uint16_t p3, Phase phase,
                                 void* data, uint32_t n, ProgressCallback cb, void* ud, uint32_t dataTextValue,
                                 TextValue how) {
  int32_t r = SendCommand(tmpl, p1, p2, p3);
  if (r != 0) {
    ReportError(tmpl.setCmdText, r);
    return r;
  }
  uint32_t moved = 0;
  switch (phase) {
    case Phase::None: return 0;
    case Phase::GetCb: r = GetDataCb(static_cast<uint8_t*>(data), n, &moved, cb, ud); break;
    case Phase::GetN: r = GetDataN(static_cast<uint8_t*>(data), n, &moved); break;
    case Phase::SetCb: r = SetDataCb(static_cast<const uint8_t*>(data), n, &moved, cb, ud); break;
    case Phase::SetN: r = SetDataN(static_cast<const uint8_t*>(data), n, &moved); break;
  }
  if (r != 0) {
    uint32_t value = how == TextValue::MovedOnly ? moved
                     : how == TextValue::Fixed   ? dataTextValue
                                                 : dataTextValue + moved;
    ReportError(platform::StrPrintf(tmpl.dataText, value).c_str(), r);
  }
  return r;
}

int32_t CExtUnitBase::RunOneBlockRead(const CommandTemplate& tmpl, uint16_t p1, uint16_t p2, uint16_t p3, uint8_t* out,
                                      uint32_t copy, const std::string& dataText) {
  int32_t r = SendCommand(tmpl, p1, p2, p3);
  if (r != 0) {
    ReportError(tmpl.setCmdText, r);
    return r;
  }
  std::fill(m_blockBuffer.begin(), m_blockBuffer.end(), 0);
  r = GetData(m_blockBuffer.data());
  if (r != 0) {
    ReportError(dataText.c_str(), r);
    return r;
  }
  if (out) std::memcpy(out, m_blockBuffer.data(), std::min<uint32_t>(copy, kBlockBufferSize));
  return 0;
}

int32_t CExtUnitBase::RunOneBlockWrite(const CommandTemplate& tmpl, uint16_t p1, uint16_t p2, uint16_t p3,
                                       const uint8_t* data, uint32_t n, const std::string& dataText) {
  int32_t r = SendCommand(tmpl, p1, p2, p3);
  if (r != 0) {
    ReportError(tmpl.setCmdText, r);
    return r;
  }
  std::fill(m_blockBuffer.begin(), m_blockBuffer.end(), 0);
  if (data && n) std::memcpy(m_blockBuffer.data(), data, std::min<uint32_t>(n, kBlockBufferSize));
  r = SetData(m_blockBuffer.data());
  if (r != 0) ReportError(dataText.c_str(), r);
  return r;
}

// ---------------------------------------------------------------- slots 0-3

int32_t CExtUnitBase::GetDevStatus(uint32_t startPage, uint8_t* out, uint32_t len) {
  CSyncOperate lock(Lock(), "CExtUnitBase::GetDevStatus");
  if (lock.Status() != 0) return 1;
  uint32_t page = startPage;
  for (uint32_t done = 0; done < len; done += 8, ++page) {
    uint32_t copy = std::min<uint32_t>(8, len - done);
    int32_t r = RunOneBlockRead(kGetDevStatus, Low16(page), 8, 0, out + done, copy,
                                platform::StrPrintf(kGetDevStatus.dataText, page));
    if (r != 0) return r;
  }
  return 0;
}

int32_t CExtUnitBase::ResetToUpdateFW(uint16_t arg) {
  CSyncOperate lock(Lock(), "CExtUnitBase::ResetToUpdateFW");
  if (lock.Status() != 0) return 1;
  return RunCommand(kResetToUpdateFW, arg, 0, 0, Phase::None, nullptr, 0, nullptr, nullptr, 0);
}

int32_t CExtUnitBase::ResetToNewCode(uint16_t arg) {
  CSyncOperate lock(Lock(), "CExtUnitBase::ResetToNewCode");
  if (lock.Status() != 0) return 1;
  return RunCommand(kResetToNewCode, arg, 0, 0, Phase::None, nullptr, 0, nullptr, nullptr, 0);
}

int32_t CExtUnitBase::ResetToRom() {
  CSyncOperate lock(Lock(), "CExtUnitBase::ResetToRom");
  if (lock.Status() != 0) return 1;
  return RunCommand(kResetToRom, 0, 0, 0, Phase::None, nullptr, 0, nullptr, nullptr, 0);
}

// ------------------------------------------------- addressed block commands

#define TARNEL_PIECED_READ(Name, SpecName, ParamHigh)                                                         \
  int32_t CExtUnitBase::Name(uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb, void* ud) {     \
    CSyncOperate lock(Lock(), "CExtUnitBase::" #Name);                                                        \
    if (lock.Status() != 0) return 1;                                                                         \
    if (int32_t r = RunPieces(addr, len, buf, [&](uint32_t a, uint8_t* b) { return Name(a, kPieceSize, b, cb, ud); })) \
      return r;                                                                                               \
    if (len == 0) return 0;                                                                                   \
    return RunCommand(SpecName, Low16(addr), Low16(len), ParamHigh, Phase::GetCb, buf, len, cb, ud, addr);    \
  }

#define TARNEL_PIECED_WRITE(Name, SpecName, ParamHigh)                                                        \
  int32_t CExtUnitBase::Name(uint32_t addr, uint32_t len, const uint8_t* buf, ProgressCallback cb, void* ud) { \
    CSyncOperate lock(Lock(), "CExtUnitBase::" #Name);                                                        \
    if (lock.Status() != 0) return 1;                                                                         \
    if (int32_t r = RunPieces(addr, len, buf, [&](uint32_t a, const uint8_t* b) { return Name(a, kPieceSize, b, cb, ud); })) \
      return r;                                                                                               \
    if (len == 0) return 0;                                                                                   \
    return RunCommand(SpecName, Low16(addr), Low16(len), ParamHigh, Phase::SetCb, const_cast<uint8_t*>(buf), len, cb, \
                      ud, addr);                                                                              \
  }

TARNEL_PIECED_READ(ReadIMem, kReadIMem, 0)
TARNEL_PIECED_READ(ReadMem, kReadMem, 0)
TARNEL_PIECED_WRITE(WriteMem, kWriteMem, 0)
TARNEL_PIECED_READ(ReadCode, kReadCode, 0)
TARNEL_PIECED_READ(NorFlash_Read, kNorFlashRead, 0)
TARNEL_PIECED_WRITE(NorFlash_Write, kNorFlashWrite, 0)
TARNEL_PIECED_WRITE(SPI_SF_Write, kSfWrite, High16(addr))
TARNEL_PIECED_READ(I2C_EEP8_Read, kEep8Read, High16(addr))
TARNEL_PIECED_WRITE(I2C_EEP8_Write, kEep8Write, High16(addr))
TARNEL_PIECED_READ(I2C_EEP16_Read, kEep16Read, High16(addr))
TARNEL_PIECED_WRITE(I2C_EEP16_Write, kEep16Write, High16(addr))

#undef TARNEL_PIECED_READ
#undef TARNEL_PIECED_WRITE

// The mode selects the read command of the vendor-request transport only.
int32_t CExtUnitBase::SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t mode, ProgressCallback cb,
                                  void* ud) {
  CSyncOperate lock(Lock(), "CExtUnitBase::SPI_SF_Read");
  if (lock.Status() != 0) return 1;
  if (int32_t r = RunPieces(addr, len, buf,
                            [&](uint32_t a, uint8_t* b) { return SPI_SF_Read(a, kPieceSize, b, mode, cb, ud); }))
    return r;
  if (len == 0) return 0;
  return RunCommand(kSfRead, Low16(addr), Low16(len), High16(addr), Phase::GetCb, buf, len, cb, ud, addr);
}

int32_t CExtUnitBase::ReadPhy(uint32_t addr, uint32_t len, uint8_t* buf) {
  CSyncOperate lock(Lock(), "CExtUnitBase::ReadPhy");
  if (lock.Status() != 0) return 1;
  if (int32_t r = RunPieces(addr, len, buf, [&](uint32_t a, uint8_t* b) { return ReadPhy(a, kPieceSize, b); }))
    return r;
  for (uint32_t k = 0; k < len; ++k) {
    int32_t r = RunOneBlockRead(kReadPhy, Low16(addr + k), 1, 0, buf + k, 1, platform::StrPrintf(kReadPhy.dataText, addr + k));
    if (r != 0) return r;
  }
  return 0;
}

int32_t CExtUnitBase::WritePhy(uint32_t addr, uint32_t len, const uint8_t* buf) {
  CSyncOperate lock(Lock(), "CExtUnitBase::WritePhy");
  if (lock.Status() != 0) return 1;
  if (int32_t r = RunPieces(addr, len, buf, [&](uint32_t a, const uint8_t* b) { return WritePhy(a, kPieceSize, b); }))
    return r;
  for (uint32_t k = 0; k < len; ++k) {
    int32_t r =
        RunOneBlockWrite(kWritePhy, Low16(addr + k), 1, 0, buf + k, 1, platform::StrPrintf(kWritePhy.dataText, addr + k));
    if (r != 0) return r;
  }
  return 0;
}

// ------------------------------------------------------ commands, no data

#define TARNEL_PLAIN_COMMAND(Name, SpecName)                                                    \
  int32_t CExtUnitBase::Name() {                                                                \
    CSyncOperate lock(Lock(), "CExtUnitBase::" #Name);                                          \
    if (lock.Status() != 0) return 1;                                                           \
    return RunCommand(SpecName, 0, 0, 0, Phase::None, nullptr, 0, nullptr, nullptr, 0);         \
  }

TARNEL_PLAIN_COMMAND(NorFlash_Erase, kNorFlashErase)
TARNEL_PLAIN_COMMAND(NorFlash_WriteTag, kNorFlashWriteTag)
TARNEL_PLAIN_COMMAND(SPI_SF_WriteTag, kSfWriteTag)

#undef TARNEL_PLAIN_COMMAND

// The time-out is carried by the vendor-request transport only.
int32_t CExtUnitBase::SPI_SF_EraseChip(uint32_t) {
  CSyncOperate lock(Lock(), "CExtUnitBase::SPI_SF_EraseChip");
  if (lock.Status() != 0) return 1;
  return RunCommand(kSfEraseChip, 0, 0, 0, Phase::None, nullptr, 0, nullptr, nullptr, 0);
}

int32_t CExtUnitBase::SPI_SF_EraseSector(uint32_t addr, uint32_t sectorSize) {
  if (sectorSize == 0 || addr % sectorSize != 0) return static_cast<int32_t>(platform::E_INVALIDARG);
  CSyncOperate lock(Lock(), "CExtUnitBase::SPI_SF_EraseSector");
  if (lock.Status() != 0) return 1;
  return RunCommand(kSfEraseSector, Low16(addr), 0, High16(addr), Phase::None, nullptr, 0, nullptr, nullptr, 0);
}

// ---------------------------------------------------------- serial flash

int32_t CExtUnitBase::SPI_SF_ReadID(uint8_t* out) {
  CSyncOperate lock(Lock(), "CExtUnitBase::SPI_SF_ReadID");
  if (lock.Status() != 0) return 1;
  return RunOneBlockRead(kSfReadId, 0, 0, 0, out, 8, platform::StrPrintf(kSfReadId.dataText, 0u));
}

int32_t CExtUnitBase::SPI_SF_ReadSr(uint8_t* out) {
  CSyncOperate lock(Lock(), "CExtUnitBase::SPI_SF_ReadSr");
  if (lock.Status() != 0) return 1;
  return RunOneBlockRead(kSfReadSr, 0, 0, 0, out, 1, platform::StrPrintf(kSfReadSr.dataText, 0u));
}

int32_t CExtUnitBase::SPI_SF_WriteSr(uint8_t value) {
  CSyncOperate lock(Lock(), "CExtUnitBase::SPI_SF_WriteSr");
  if (lock.Status() != 0) return 1;
  return RunOneBlockWrite(kSfWriteSr, 0, 0, 0, &value, 1, kSfWriteSr.dataText);
}

// ---------------------------------------------------------------- EEPROM

int32_t CExtUnitBase::EepromErase(const char* qualified, const CommandTemplate& tmpl, uint32_t len) {
  CSyncOperate lock(Lock(), qualified);
  if (lock.Status() != 0) return 1;
  std::vector<uint8_t> blank(len, 0xFF);
  uint32_t addr = 0;
  uint32_t left = len;
  const uint8_t* p = blank.data();
  while (left > 0) {
    uint32_t piece = left >= kPieceThreshold ? kPieceSize : left;
    int32_t r = RunCommand(tmpl, Low16(addr), Low16(piece), 0, Phase::SetN, const_cast<uint8_t*>(p), piece, nullptr,
                           nullptr, addr);
    if (r != 0) return r;
    addr += piece;
    p += piece;
    left -= piece;
  }
  return 0;
}

int32_t CExtUnitBase::I2C_EEP8_Erase(uint32_t len) { return EepromErase("CExtUnitBase::I2C_EEP8_Erase", kEep8Write, len); }
int32_t CExtUnitBase::I2C_EEP16_Erase(uint32_t len) { return EepromErase("CExtUnitBase::I2C_EEP16_Erase", kEep16Erase, len); }

int32_t CExtUnitBase::I2C_EEP8_WriteTag() {
  const uint8_t tag = 0xA5;
  return I2C_EEP8_Write(1, 1, &tag, nullptr, nullptr);
}

int32_t CExtUnitBase::I2C_EEP16_WriteTag() {
  const uint8_t tag = 0xA5;
  return I2C_EEP16_Write(1, 1, &tag, nullptr, nullptr);
}

// ------------------------------------------------------------------- I2C

int32_t CExtUnitBase::I2CRead(uint8_t slave, uint32_t len, uint8_t* out) {
  CSyncOperate lock(Lock(), "CExtUnitBase::I2CRead");
  if (lock.Status() != 0) return 1;
  return RunOneBlockRead(kI2CRead, slave, Low16(len), 0, out, len, platform::StrPrintf(kI2CRead.dataText, slave));
}

int32_t CExtUnitBase::I2CRead(uint32_t width, uint32_t reg, uint16_t* out16) {
  CSyncOperate lock(Lock(), "CExtUnitBase::I2CRead");
  if (lock.Status() != 0) return 1;
  uint8_t bytes[2] = {0, 0};
  int32_t r = RunCommand(kI2CReadReg, Low16(reg), 2, High16(reg), Phase::GetN, bytes, 2, nullptr, nullptr, reg);
  if (r != 0) return r;
  if (out16) *out16 = width == 1 ? bytes[0] : static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return 0;
}

int32_t CExtUnitBase::I2CWrite(uint8_t slave, uint32_t len, const uint8_t* data) {
  CSyncOperate lock(Lock(), "CExtUnitBase::I2CWrite");
  if (lock.Status() != 0) return 1;
  return RunOneBlockWrite(kI2CWrite, slave, Low16(len), 0, data, len, platform::StrPrintf(kI2CWrite.dataText, slave));
}

int32_t CExtUnitBase::I2CWrite(uint32_t width, uint32_t reg, uint16_t value) {
  CSyncOperate lock(Lock(), "CExtUnitBase::I2CWrite");
  if (lock.Status() != 0) return 1;
  uint8_t bytes[2] = {static_cast<uint8_t>(value), width == 1 ? uint8_t{0} : static_cast<uint8_t>(value >> 8)};
  return RunCommand(kI2CWriteReg, Low16(reg), 2, High16(reg), Phase::SetN, bytes, 2, nullptr, nullptr, reg);
}

int32_t CExtUnitBase::I2CGenRead(uint32_t addr, uint32_t len, uint8_t* buf) {
  CSyncOperate lock(Lock(), "CExtUnitBase::I2CGenRead");
  if (lock.Status() != 0) return 1;
  return RunCommand(kI2CGenRead, static_cast<uint16_t>(addr & 0xFF), Low16(len), 0, Phase::GetN, buf, len, nullptr,
                    nullptr, addr & 0xFF);
}

int32_t CExtUnitBase::I2CGenWrite(uint32_t addr, uint32_t len, const uint8_t* buf) {
  CSyncOperate lock(Lock(), "CExtUnitBase::I2CGenWrite");
  if (lock.Status() != 0) return 1;
  return RunCommand(kI2CGenWrite, static_cast<uint16_t>(addr & 0xFF), Low16(len), 0, Phase::SetN,
                    const_cast<uint8_t*>(buf), len, nullptr, nullptr, addr & 0xFF);
}

int32_t CExtUnitBase::I2CRandomRead(uint8_t slave, uint32_t len, uint8_t* out) {
  CSyncOperate lock(Lock(), "CExtUnitBase::I2CRandomRead");
  if (lock.Status() != 0) return 1;
  return RunOneBlockRead(kI2CRandomRead, slave, Low16(len), 0, out, len, platform::StrPrintf(kI2CRandomRead.dataText, slave));
}

int32_t CExtUnitBase::I2CRandomWrite(uint8_t slave, uint32_t len, const uint8_t* data) {
  CSyncOperate lock(Lock(), "CExtUnitBase::I2CRandomWrite");
  if (lock.Status() != 0) return 1;
  return RunOneBlockWrite(kI2CRandomWrite, slave, Low16(len), 0, data, len,
                          platform::StrPrintf(kI2CRandomWrite.dataText, slave));
}

int32_t CExtUnitBase::I2CSuperRead(uint8_t slave, uint32_t len, uint8_t* buf) {
  CSyncOperate lock(Lock(), "CExtUnitBase::I2CSuperRead");
  if (lock.Status() != 0) return 1;
  return RunCommand(kI2CSuperRead, slave, Low16(len), 0, Phase::GetN, buf, len, nullptr, nullptr, slave, TextValue::Fixed);
}

int32_t CExtUnitBase::I2CSuperWrite(uint8_t slave, uint32_t len, const uint8_t* buf) {
  CSyncOperate lock(Lock(), "CExtUnitBase::I2CSuperWrite");
  if (lock.Status() != 0) return 1;
  return RunCommand(kI2CSuperWrite, slave, Low16(len), 0, Phase::SetN, const_cast<uint8_t*>(buf), len, nullptr,
                    nullptr, slave, TextValue::Fixed);
}

int32_t CExtUnitBase::I2CLongRead(uint16_t word, uint32_t addr, uint32_t len, uint8_t* buf, ProgressCallback cb,
                                  void* ud) {
  CSyncOperate lock(Lock(), "CExtUnitBase::I2CLongRead");
  if (lock.Status() != 0) return 1;
  for (uint32_t done = 0; done < len; done += kI2CLongPiece) {
    uint32_t piece = std::min(kI2CLongPiece, len - done);
    int32_t r = RunCommand(kI2CLongRead, Low16(addr + done), Low16(piece), word, Phase::GetN, buf + done, piece,
                           nullptr, nullptr, addr + done);
    if (r != 0) return r;
    if (cb) cb(ud, piece);
  }
  return 0;
}

// The chip takes the address of a short or closing piece with bit 15 clear.
int32_t CExtUnitBase::I2CLongWrite(uint16_t word, uint32_t addr, uint32_t, uint32_t len, const uint8_t* buf,
                                   ProgressCallback cb, void* ud) {
  CSyncOperate lock(Lock(), "CExtUnitBase::I2CLongWrite");
  if (lock.Status() != 0) return 1;
  const bool split = len > kI2CLongPiece;
  for (uint32_t done = 0; done < len; done += kI2CLongPiece) {
    uint32_t piece = std::min(kI2CLongPiece, len - done);
    bool last = done + piece >= len;
    uint32_t pieceAddr = addr + done;
    if (piece < kI2CLongPiece || (split && last)) pieceAddr &= 0x7FFF;
    int32_t r = RunCommand(kI2CLongWrite, Low16(pieceAddr), Low16(piece), word, Phase::SetN,
                           const_cast<uint8_t*>(buf + done), piece, nullptr, nullptr, pieceAddr);
    if (r != 0) return r;
    if (cb) cb(ud, piece);
  }
  return 0;
}

// ------------------------------------------------------------------- OTP

int32_t CExtUnitBase::OTP_Write(uint32_t addr, uint32_t len, uint16_t word, const uint8_t* buf) {
  CSyncOperate lock(Lock(), "CExtUnitBase::OTP_Write");
  if (lock.Status() != 0) return 1;
  return RunCommand(kOtpWrite, Low16(addr), Low16(len), word, Phase::SetN, const_cast<uint8_t*>(buf), len, nullptr,
                    nullptr, 0, TextValue::MovedOnly);
}

int32_t CExtUnitBase::OTP_Read(uint32_t addr, uint32_t len, uint8_t* buf) {
  CSyncOperate lock(Lock(), "CExtUnitBase::OTP_Read");
  if (lock.Status() != 0) return 1;
  return RunCommand(kOtpRead, Low16(addr), Low16(len), 0, Phase::GetN, buf, len, nullptr, nullptr, 0, TextValue::MovedOnly);
}

int32_t CExtUnitBase::OTP_BlankCheck(uint32_t addr, uint32_t len, uint8_t* buf) {
  CSyncOperate lock(Lock(), "CExtUnitBase::OTP_BlankCheck");
  if (lock.Status() != 0) return 1;
  return RunCommand(kOtpBlankCheck, Low16(addr), Low16(len), 0, Phase::GetN, buf, len, nullptr, nullptr, 0, TextValue::MovedOnly);
}

int32_t CExtUnitBase::OTP_AllBlankCheck(uint32_t addr, uint32_t len, uint8_t* buf) {
  CSyncOperate lock(Lock(), "CExtUnitBase::OTP_AllBlankCheck");
  if (lock.Status() != 0) return 1;
  return RunCommand(kOtpAllBlankCheck, Low16(addr), 8, Low16(len), Phase::GetN, buf, len, nullptr, nullptr, 0, TextValue::MovedOnly);
}

int32_t CExtUnitBase::OTP_ReadProgramFailAdr(uint32_t len, uint8_t* buf) {
  CSyncOperate lock(Lock(), "CExtUnitBase::OTP_ReadProgramFailAdr");
  if (lock.Status() != 0) return 1;
  return RunCommand(kOtpProgramFailAdr, 0, 0, 0, Phase::GetN, buf, len, nullptr, nullptr, 0, TextValue::MovedOnly);
}

int32_t CExtUnitBase::OTPTestDec(uint32_t addr, uint32_t len, uint8_t* buf) {
  CSyncOperate lock(Lock(), "CExtUnitBase::OTPTestDec");
  if (lock.Status() != 0) return NegativeResult(1);
  return NegativeResult(
      RunCommand(kOtpTestDec, Low16(addr), Low16(len), 0, Phase::GetN, buf, len, nullptr, nullptr, 0, TextValue::MovedOnly));
}

int32_t CExtUnitBase::OTPWriteTest(uint32_t addr, uint16_t word, uint32_t len, const uint8_t* buf) {
  CSyncOperate lock(Lock(), "CExtUnitBase::OTPWriteTest");
  if (lock.Status() != 0) return NegativeResult(1);
  return NegativeResult(RunCommand(kOtpWriteTest, Low16(addr), Low16(len), word, Phase::SetN,
                                   const_cast<uint8_t*>(buf), len, nullptr, nullptr, 0, TextValue::MovedOnly));
}

// ------------------------------------------------------- errors, qualify

void CExtUnitBase::ReportError(const char* text, int32_t error) {
  std::string message = text;
  if (static_cast<uint32_t>(error) == platform::HRESULT_DEVICE_NOT_CONNECTED) {
    message += "Device not connected";
  } else {
    std::fill(m_blockBuffer.begin(), m_blockBuffer.begin() + 8, 0);
    int32_t r = GetCmdStatus(m_blockBuffer.data());
    if (r == 0) {
      message += platform::StrPrintf(" error %x, %s", static_cast<unsigned>(error), CommandStatusName(m_blockBuffer[0]));
    } else {
      message += platform::StrPrintf(" error %x, and fail to get err_code %x", static_cast<unsigned>(error),
                            static_cast<unsigned>(r));
    }
    SetCmd(kAbortBlock);
  }
  CommandTrace("%s\n", message.c_str());
}

int32_t CExtUnitBase::DevQualify() {
  CSyncOperate lock(Lock(), "CExtUnitBase::DevQualify");
  if (lock.Status() != 0) return 0;
  int32_t r = SendCommand(kDevQualify, 0, 0, 0);
  if (r != 0) {
    ReportError(kDevQualify.setCmdText, r);
    return 0;
  }
  std::fill(m_blockBuffer.begin(), m_blockBuffer.begin() + 8, 0);
  r = GetData(m_blockBuffer.data());
  if (r != 0) {
    ReportError(kDevQualify.dataText, r);
    return 0;
  }
  if (std::equal(kQualificationMagic.begin(), kQualificationMagic.end(), m_blockBuffer.begin())) return 1;
  CommandTrace("Not quindar device");
  return 0;
}

}  // namespace protocol
