// The OTP side of the chain: the OTP writer with its repair records and
// redundancy (CMpFlow_OTP), its configuration layer, the OTP storage driver
// (COTPInfo) and its leaf. A block is appended behind the newest valid
// block, verified with the chip's repair records applied, and only then
// recorded in the VD directory; a failed block is recorded as consumed space.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flows/flash_flow.h"
#include "flows/otp_block.h"
#include "flows/otp_layout.h"

namespace flows {

// Register 0xFD0C bit 3: the OTP is locked for good.
inline constexpr uint16_t kRegOtpLock = 0xFD0C;
inline constexpr uint8_t kOtpLockBit = 0x08;

// ECC count argument of every directory and table write.
inline constexpr uint16_t kOtpTableEccCount = 8;
// Bytes of an OTP read or write per command.
inline constexpr uint32_t kOtpChunk = 4096;
// Repair passes of the compare loop before a block is given up.
inline constexpr int kOtpComparePasses = 16;
// Repair slots of one block.
inline constexpr int kOtpFailSlots = 8;

class CMpFlow_OTP : public CFlashInfo {
 public:
  // ---- block writer
  int OTP_UpdateEx(uint8_t* data, uint16_t length);
  int OTP_UpdateEx_Cmd2(uint8_t* data, uint16_t length);
  int MP_OTPWrite(uint8_t* data, uint16_t length);
  // False when the table could not be read: m_uVDFlagNum then says nothing.
  bool MP_CheckVDNUM();
  int MP_CheckVDInfo(uint16_t length);
  int MP_OTPBlockValidAndSet(uint16_t entryAddr, int index);
  int MP_CheckOTPWriteInValid(uint16_t start);
  int MP_OTPWriteBlock(uint16_t length);
  int MP_OTPWriteBlockFail(uint16_t stopAddr, uint16_t length);
  int MP_OTPReduantVDFlag(int index);
  int MP_OTPClearPreVDBlock();
  int MP_OTPClearPrePreVDBlock();
  void MP_OTPFailAction(uint16_t length);
  int MP_OTPWriteEnale();
  int OTP_ReadEx_Cmd2(uint16_t addr, uint32_t length, uint8_t* buffer, bool progress);
  int OTP_Veriry_Cmd2(uint16_t addr, uint32_t length, uint8_t* buffer);
  // The questions before a write (steps 1 to 4 of OTP_UpdateEx) for
  // `length` bytes in `blocks` blocks: 1 to go on, 0 refused (reported).
  int OTP_AskBeforeWrite(uint32_t length, uint32_t blocks);

  // ---- the joint commit of an image of several blocks
  // While the driver writes such an image, each block is written, verified
  // and given its entry with the pending type (kVdPending): no reader and no
  // loader takes it. Once every block is in place, one OTP write programs
  // the type bytes of all their entries, so a cut leaves either the old
  // blocks in force or all the new ones; only then are the older entries
  // and their repair records retired.
  struct StagedBlock {
    int slot = 0;
    int preSlot = 0;
    int kind = 0;
    uint8_t eccNo[kOtpFailSlots] = {};
  };
  // 1 when every staged entry reads back with its type.
  int MP_OTPCommitStaged();
  // Staged entries become failure entries (type 0xFF): their space stays
  // consumed and the older blocks stay in force.
  void MP_OTPRetireStaged();
  // Retires what each committed staged block supersedes.
  void MP_OTPFinishStaged();
  // Entries a run cut short left pending become failure entries.
  void MP_OTPRetirePendingEntries();

  // The block the builder published for this download (the writer reads its
  // kind for the directory entry).
  OtpPublishedBlock& PublishedOtpBlock() { return m_published; }
  void ClearPublishedOtpBlock() { m_published.Clear(); }

  bool m_bStageEntries = false;  // OTP_UpdateEx_Cmd2 stages the entry instead of committing it
  bool m_bImageAsked = false;    // the questions were asked for the whole image
  std::vector<StagedBlock> m_staged;

  // ---- error correction and redundancy
  void MP_OTPInit();
  int MP_OTPGetTotalErrorNum(uint16_t start, uint16_t length);
  void MP_OTPConvertBinaryData(uint16_t start, uint16_t length, uint8_t* data);
  uint8_t MP_ChangeBinaryData(uint8_t otpByte, uint8_t dataByte, uint16_t addr);
  void MP_OTPReduceErrNum(uint16_t addr, uint8_t value);
  int MP_OTPWriteWithRetry(uint16_t addr, uint32_t length, uint16_t eccCount, const uint8_t* data);
  // chunkLength bounds the failed addresses that can be looked up in the
  // chunk's data; an address outside the chunk counts as a fail address.
  int MP_OTPAnalyzeECC(uint16_t chunkAddr, uint32_t chunkLength, const uint8_t* chunkData);
  int MP_OTPReduant();
  // 0 repaired, 1 hardware error (record withdrawn), 3 locked.
  int MP_OTPReduantDetail(uint16_t addr, uint8_t value);
  void MP_OTPGetCorrectCodeData(uint16_t start, uint32_t length, uint8_t* buffer);
  void MP_OTPClearECC();
  int MP_OTPECCBelongToVDCode(uint16_t addr);
  int MP_OTPECCBelongToVDConfig(uint16_t addr);
  int MP_OTPClearCurECC(uint16_t stopAddr, uint16_t length);

  // ---- writer state (one block)
  int m_iSelBlock = 0;
  int m_iPreSelBlock = 0;
  uint32_t m_uVDFlagNum = 0;
  uint16_t m_wVDAddr = 0;
  uint16_t m_wVDLen = 0;
  uint16_t m_wStartAddr = 0;
  uint16_t m_wCurAddr = 0xFFFF;
  uint8_t m_byVDEntry[kVdEntryLen] = {};
  uint8_t m_byVDTable[kVdEntryLen * kVdEntryCount] = {};
  bool m_bWriteStarted = false;

  // ---- repair state (one block)
  uint16_t m_wFailAddr[kOtpFailSlots] = {};
  uint8_t m_byFailValue[kOtpFailSlots] = {};
  bool m_bFailFlag[kOtpFailSlots] = {};
  uint8_t m_byECCNo[kOtpFailSlots] = {};
  uint32_t m_uActualECCNum = 0;
  uint32_t m_uVirtualECCNum = 0;
  uint32_t m_uSubECCNum = 0;
  uint32_t m_uExecECCNum = 0;
  uint32_t m_uTotalErrorNum = 0;
  uint32_t m_uCurErrorNum = 0;
  uint8_t m_byECCTable[kEccTableLen] = {};

 protected:
  // The command object every OTP access goes through (the extension unit
  // when the session has one), or null without a device.
  CommandObject* OtpCommandObject();
  // One OTP_Write; true when the command reported no error.
  bool OtpWrite(uint16_t addr, uint32_t length, uint16_t eccCount, const uint8_t* data);
  // The 19-byte status record of the last write; false when it could not be read.
  bool OtpReadStatus(uint8_t record[19]);
  // Programs the complement of `length` bytes read at addr (every bit
  // becomes 1), then reads the status record; true when both reads worked.
  bool OtpRetireBytes(uint16_t addr, uint32_t length);
  // Re-reads the ECC table into m_byECCTable (preset 0xFF).
  void ReadEccTable();
  // What programming a VD entry left in its slot.
  enum class EntryWrite { InPlace, Failed, NotWritten };
  // Programs a 5-byte VD entry at slot `index` and reads the status record.
  // When the chip's answer is lost, the slot is read back: the entry may be
  // in place although the answer failed, or the slot may still be blank.
  // Failed: the slot holds something other than the entry.
  EntryWrite ProgramVdEntry(int index, const uint8_t entry[5]);
  // Records programmed data behind the newest block that no entry covers
  // (a run whose entry never got written) as consumed space: 1 recorded,
  // 0 where it ends cannot be told, -1 refused with a reported failure.
  int RecordOrphanedData(uint16_t length);
  // Every failure the OTP layers report goes through here, hiding the free
  // PostFail: when the device has left, the run is reported as a lost
  // device (41511), not as the OTP state its unanswered reads seemed to
  // show (no free entry, a locked OTP).
  void PostFail(uint32_t code);
  // After a verified block's entry is in place: withdraws the repair
  // records and retires the entries the block supersedes (steps 9 and 10
  // of OTP_UpdateEx_Cmd2); the block stays written whatever they answer.
  int RetireSupersededEntries();
  // Resets the chip to its ROM loader after a refusal of OTP_UpdateEx.
  void ResetAfterRefusal();
  // Asks a Yes/No question with No as the default button.
  static bool AskContinue(const std::string& text);
  // The VD type of the published block's kind.
  uint8_t CurrentVdType() const;
  // The copy buffer's byte for OTP address addr, or `fallback` when addr
  // lies outside the block being written.
  uint8_t CopyByteAt(uint16_t addr, uint8_t fallback);
  // Shared body of the two retire operations: entries below `limit`.
  int ClearVdEntriesBelow(int limit);
  // Shared body of the two ECC ownership queries.
  int EccBelongsToVd(uint16_t addr, uint8_t vdType, const char* exact, const char* inside);

  OtpPublishedBlock m_published;
};

class COTPConfigInfo : public CMpFlow_OTP {};

class COTPInfo : public COTPConfigInfo {
 public:
  int OTP_ForNormalDownload();
  int OTP_Download();
  int OTP_Read();
  int Silence_OTPWriteBin(const std::string& path);
  int Silence_OTPVerifyBin(const std::string& path);
  int Silence_OTPReadBin(const std::string& path);

  // Set by the block builder when no further block follows.
  bool m_bLastBlock = false;

 protected:
  // Runs the block builder on data set 1 for a block index: 0 failure, 2
  // nothing to write, 1 a block is published and left in the copy buffer.
  int BuildOtpBlock(int index);
  // Runs the block builder over the block indices and `onBlock` for each
  // block it publishes; 0 when the builder fails (41925) or onBlock does.
  int ForEachOtpBlock(const std::function<int()>& onBlock);
  // Clears the SPI flash boot tag of a chip that boots from SPI.
  int ClearSpiTagBeforeOtp();
  // Whether blocks of these lengths all fit behind the newest block, each
  // with a directory entry of its own; refuses (41914) before anything is
  // written when they do not.
  int OTP_CheckImageFits(const std::vector<uint32_t>& lengths);
};

class COTPInfo_USB : public COTPInfo {
 public:
  int DEV_ParseData(const uint8_t* data, uint32_t length) override { return ParseDataSet1(data, length); }
  int DEV_Read() override { return OTP_Read(); }
  // Nothing is erased on a one-time-programmable memory.
  int DEV_Erase() override { return 0; }
  int DEV_Download() override { return OTP_Download(); }
  int DEV_SilenceWriteBin(const std::string& path) override { return Silence_OTPWriteBin(path); }
  int DEV_SilenceReadBin(const std::string& path) override { return Silence_OTPReadBin(path); }
  int DEV_SilenceVerifyBin(const std::string& path) override { return Silence_OTPVerifyBin(path); }
  int DEV_SilenceReadHex(const std::string&) override { return 0; }
  // An erase job cannot run here: the base answer, 41500 "Not Support!", so
  // that the run does not end as if it had done its job.
  int DEV_EraseEx(int flag) override { return CDevFlow::DEV_EraseEx(flag); }
};

}  // namespace flows
