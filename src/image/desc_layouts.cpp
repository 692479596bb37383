// Byte layouts of the fixed-size descriptor records, as data: every field
// from record byte 2 on, in record order, with its width and byte order.
#include "image/descriptor.h"

namespace image {

namespace {

using K = FieldKind;

// Every array below is laid out so that its field widths add up to the layout length minus the two
// header bytes: here 3 × 2 + 2 = 8, as kLayoutVIDPID states.
constexpr FieldSpec kVIDPID[] = {{"wVID", K::U16LE}, {"wPID", K::U16LE}, {"wRevID", K::U16LE}};
// Shared by the three records of length 3 (kLayoutEEPInfo, kLayoutBankCopyInfo,
// kLayoutForceUpdateInfo): one byte plus the header.
constexpr FieldSpec kOneByte[] = {{"byValue", K::U8}};
constexpr FieldSpec kHWAPVersion[] = {{"wChipID", K::U16LE}, {"wSecondWord", K::U16LE}};
// The sample rate is big-endian while kVIDPID's fields are little-endian, so byte order is set per
// field, not per record; 2 + 25 + 2 = 29.
constexpr FieldSpec kI2S0[] = {{"wSampleRate", K::U16BE}, {"bySetting", K::Bytes, 25}};
// 8 + 2 = 10, as kLayoutI2S0Channel states.
constexpr FieldSpec kI2S0Channel[] = {{"bySetting", K::Bytes, 8}};
constexpr FieldSpec kI2S1[] = {{"wSampleRate", K::U16BE}, {"bySetting", K::Bytes, 13}};
constexpr FieldSpec kI2S1Channel[] = {{"bySetting", K::Bytes, 4}};
// RegGroups count in units of three bytes: 4 + 14 × 3 + 2 = 48 body bytes, and the header makes
// 50.
constexpr FieldSpec kCodec0[] = {{"bySetting", K::Bytes, 4}, {"RegGroup", K::RegGroups, 14}, {"wTail", K::U16BE}};
// 4 + 6 × 3 + 2 = 24 body bytes, 26 with the header.
constexpr FieldSpec kCodec1[] = {{"bySetting", K::Bytes, 4}, {"RegGroup", K::RegGroups, 6}, {"wTail", K::U16BE}};
// The text after the count is shown beside the value by CDescFixed::Describe, and only for U8
// fields. Body: 1+1+4+2+1+1+1+2 = 13, record 15.
constexpr FieldSpec kSLB[] = {{"byFlags", K::U8, 1, "HS SLB test=1,FS SLB test=2"},
                              {"bFSTstCnt", K::U8},
                              {"dwHSTstCnt", K::U32LE},
                              {"wHSFailTh", K::U16LE},
                              {"bFixPattern", K::U8},
                              {"bSeed", K::U8},
                              {"bFSFailTh", K::U8},
                              {"wHSDlyTime", K::U16LE}};
// Kept as 16 raw bytes rather than a number: 16 + 2 = 18.
constexpr FieldSpec kEndPointType[] = {{"wEndPoint", K::Bytes, 16}};

// The macro argument is stringised and pasted in front of each name, so VOL6(EPB) yields
// "EPBL0RegRd" and so on: six big-endian 32-bit fields, 24 bytes.
#define VOL6(E)                                                                                             \
  {#E "L0RegRd", K::U32BE}, {#E "L0RegWr", K::U32BE}, {#E "L0RegMask", K::U32BE}, {#E "R0RegRd", K::U32BE}, \
      {#E "R0RegWr", K::U32BE}, {#E "R0RegMask", K::U32BE}
// VOL12 adds the L1/R1 set of six more, 48 bytes in all.
#define VOL12(E)                                                                                                \
  VOL6(E), {#E "L1RegRd", K::U32BE}, {#E "L1RegWr", K::U32BE}, {#E "L1RegMask", K::U32BE}, {#E "R1RegRd", K::U32BE}, \
      {#E "R1RegWr", K::U32BE}, {#E "R1RegMask", K::U32BE}
// VOLDB adds three 16-bit fields (6 bytes); MUTE3 adds three 32-bit fields (12 bytes).
#define VOLDB(E) {#E "VolumeMax(db)", K::U16BE}, {#E "VolumeMin(db)", K::U16BE}, {#E "VolumeRes(db)", K::U16BE}
#define MUTE3(E) {#E "MuteRegRd", K::U32BE}, {#E "MuteRegWr", K::U32BE}, {#E "MuteRegMask", K::U32BE}

// 48 + 6 + 2 = 56 for the two twelve-register endpoints, 24 + 6 + 2 = 32 for the others, matching
// the lengths given in the layouts below.
constexpr FieldSpec kEPAVolume[] = {VOL12(EPA), VOLDB(EPA)};
constexpr FieldSpec kEPBVolume[] = {VOL6(EPB), VOLDB(EPB)};
constexpr FieldSpec kEPCVolume[] = {VOL6(EPC), VOLDB(EPC)};
constexpr FieldSpec kEPDVolume[] = {VOL6(EPD), VOLDB(EPD)};
constexpr FieldSpec kEPGVolume[] = {VOL12(EPG), VOLDB(EPG)};
constexpr FieldSpec kEPHVolume[] = {VOL6(EPH), VOLDB(EPH)};
constexpr FieldSpec kEPIVolume[] = {VOL6(EPI), VOLDB(EPI)};
constexpr FieldSpec kEPJVolume[] = {VOL6(EPJ), VOLDB(EPJ)};
// Three mute sets are 36 bytes, record 38; kCodec1Mute has two, record 26.
constexpr FieldSpec kCodec0InMute[] = {MUTE3(EPA), MUTE3(EPB), MUTE3(EPC)};
constexpr FieldSpec kCodec0OutMute[] = {MUTE3(EPG), MUTE3(EPH), MUTE3(EPI)};
constexpr FieldSpec kCodec1Mute[] = {MUTE3(EPD), MUTE3(EPJ)};

#undef VOL6
#undef VOL12
#undef VOLDB
#undef MUTE3

// Eight single-byte fields sit between the version and the three IDs: 2 + 8 + 6 = 16, record 18.
// These IDs are big-endian, unlike kVIDPID's.
constexpr FieldSpec kUACTop[] = {
    {"wUAVVersion", K::U16BE},
    {"byUSBSpeedMode", K::U8},
    {"byHIDEnable", K::U8},
    {"byUAC2INInterval", K::U8},
    {"byUAC2OUTInterval", K::U8},
    {"byU2PhySensitivity", K::U8},
    {"byJackDetect", K::U8, 1,
     "JD1_PlugIn=1,JD1_PlugOut=2,JD2_PlugIn=4,JD2_PlugOut=8,JD3_BTN_PRESS=16,GPIO_AL0_JD=32"},
    {"byRemoteWakeup", K::U8, 1, "JD2_REMOTE_WAKEUP=2,JD3_REMOTE_WAKEUP=4,AL0_REMOTE_WAKEUP=8"},
    {"byEndpointEnable", K::U8, 1,
     "Endpoint A enable=1,Endpoint B enable=2,Endpoint C enable=4,Endpoint G enable=16,Endpoint H enable=32,"
     "Endpoint I enable=64"},
    {"wVID", K::U16BE},
    {"wPID", K::U16BE},
    {"wRevID", K::U16BE}};

// EPINFO is 14 bytes; the loudness variant adds one byte (record 17), the plain one does not
// (record 16).
#define EPINFO                                                                                             \
  {"byConnectType", K::U8}, {"wSampleRate", K::U16BE}, {"byBitResolution", K::U8}, {"wChLocation", K::U16BE}, \
      {"wTerminalType", K::U16BE}, {"wVolumeMin(db)", K::U16BE}, {"wVolumeMax(db)", K::U16BE},               \
      {"wVolumeRes(db)", K::U16BE}
constexpr FieldSpec kEPInfoLoudness[] = {EPINFO, {"bySupportLoudness", K::U8}};
constexpr FieldSpec kEPInfo[] = {EPINFO};
#undef EPINFO

// Twelve one-byte fields: 12 + 2 = 14.
constexpr FieldSpec kInterCodec[] = {{"bySSCSelect", K::U8},
                                     {"byJD1ConnectEP", K::U8},
                                     {"byJD2ConnectEP", K::U8},
                                     {"byADStereoConType", K::U8},
                                     {"byADMonoConType", K::U8},
                                     {"byGBtnIntEnable", K::U8, 1,
                                      "GBTN0_INT_EN=1,GBTN1_INT_EN=2,GBTN2_INT_EN=4,GBTN3_INT_EN=8"},
                                     {"byGBtnDetectWinCtl", K::U8},
                                     {"byGBtnClkDiv", K::U8},
                                     {"byGBtnDeglitchClkDiv", K::U8},
                                     {"byJD3Ttime(unit:0.64ms)", K::U8},
                                     {"byJD3Duty(unit:0.64ms)", K::U8},
                                     {"byJD3DetectCnt", K::U8}};
// Six bytes, record 8.
constexpr FieldSpec kInterSPDIF[] = {{"bySSCSelect", K::U8},         {"byDataFmt", K::U8},
                                     {"byEmphasisofPro", K::U8},     {"byCopyPermitofConsumer", K::U8},
                                     {"byLevelofConsumer", K::U8},   {"byCategoryCodeofConsumer", K::U8}};
// The baud rate is the only 32-bit field: 4 + 4 + 2 = 10.
constexpr FieldSpec kInterUart[] = {{"bySSCSelect", K::U8},
                                    {"byStopBitNum", K::U8},
                                    {"byDataLen", K::U8},
                                    {"byParity", K::U8, 1, "byParityEn=8,ParityCheck=16"},
                                    {"dwBaudRate", K::U32BE}};
// Ten one-byte fields, record 12.
constexpr FieldSpec kGPIODriving[] = {{"byGPIO0Driving", K::U8}, {"byGPIO1Driving", K::U8}, {"byGPIO2Driving", K::U8},
                                      {"byGPIO3Driving", K::U8}, {"byGPIO4Driving", K::U8}, {"byGPIO5Driving", K::U8},
                                      {"byGPIO6Driving", K::U8}, {"byGPIO7Driving", K::U8}, {"byGPIO8Driving", K::U8},
                                      {"byGPIO9Driving", K::U8}};

}  // namespace

// Each layout gives a name, the type number, the total record length including the two header
// bytes, the field array and optionally a group label that CDescFixed::Describe prints first.
const RecordLayout kLayoutVIDPID{"CDescVIDPID", 4, 8, kVIDPID};
// Type 8 is also kLayoutI2S0_820's number, and 0x2F (47) is shared by kLayoutHWAPVersion and
// kLayoutEndPointType, so a type number alone does not identify a layout; CreateDescriptor maps 8
// and 47 only inside its IC type 17 group.
const RecordLayout kLayoutEEPInfo{"CDescEEPInfo", 8, 3, kOneByte};
const RecordLayout kLayoutI2S0_820{"CDescI2S0_820", 8, 29, kI2S0};
const RecordLayout kLayoutI2S0Channel{"CDescI2S0Channel", 9, 10, kI2S0Channel};
const RecordLayout kLayoutI2S1_820{"CDescI2S1_820", 10, 17, kI2S1};
const RecordLayout kLayoutI2S1Channel{"CDescI2S1Channel", 11, 6, kI2S1Channel};
const RecordLayout kLayoutI2SCodec0Setting{"CDescI2SCodec0Setting", 12, 50, kCodec0};
const RecordLayout kLayoutSLB{"CDescSLB", 14, 15, kSLB, "Self Loop back test Info"};
const RecordLayout kLayoutI2SCodec1Setting{"CDescI2SCodec1Setting", 16, 26, kCodec1};
const RecordLayout kLayoutBankCopyInfo{"CDescBankCopyInfo", 0x14, 3, kOneByte};
const RecordLayout kLayoutForceUpdateInfo{"CDescForceUpdateInfo", 0x15, 3, kOneByte};
const RecordLayout kLayoutHWAPVersion{"CDescHWAPVersion", 0x2F, 6, kHWAPVersion};
const RecordLayout kLayoutEndPointType{"CDescEndPointType", 47, 18, kEndPointType};
// Types 48-58 form the volume and mute run that CreateDescriptor creates only for IC type 17.
const RecordLayout kLayoutEPAVolume{"CDescI2SEPAVolumeSetting", 48, 56, kEPAVolume, "EPA Volume"};
const RecordLayout kLayoutEPBVolume{"CDescI2SEPBVolumeSetting", 49, 32, kEPBVolume, "EPB Volume"};
const RecordLayout kLayoutEPCVolume{"CDescI2SEPCVolumeSetting", 50, 32, kEPCVolume, "EPC Volume"};
const RecordLayout kLayoutEPDVolume{"CDescI2SEPDVolumeSetting", 51, 32, kEPDVolume, "EPD Volume"};
const RecordLayout kLayoutEPGVolume{"CDescI2SEPGVolumeSetting", 52, 56, kEPGVolume, "EPG Volume"};
const RecordLayout kLayoutEPHVolume{"CDescI2SEPHVolumeSetting", 53, 32, kEPHVolume, "EPH Volume"};
const RecordLayout kLayoutEPIVolume{"CDescI2SEPIVolumeSetting", 54, 32, kEPIVolume, "EPI Volume"};
const RecordLayout kLayoutEPJVolume{"CDescI2SEPJVolumeSetting", 55, 32, kEPJVolume, "EPJ Volume"};
const RecordLayout kLayoutCodec0InMute{"CDescI2SCodec0InMuteSetting", 56, 38, kCodec0InMute, "Codec0 IN Mute"};
const RecordLayout kLayoutCodec0OutMute{"CDescI2SCodec0OutMuteSetting", 57, 38, kCodec0OutMute, "Codec0 OUT Mute"};
const RecordLayout kLayoutCodec1Mute{"CDescI2SCodec1MuteSetting", 58, 26, kCodec1Mute, "Codec1 Mute"};
// Types 64-74 are created only for IC types 21 and 23-30.
const RecordLayout kLayoutUACTop{"CDescUACTop", 64, 18, kUACTop, "UAC Top Info"};
const RecordLayout kLayoutEPAInfo{"CDescEPAInfo", 65, 17, kEPInfoLoudness, "EPA Info"};
const RecordLayout kLayoutEPBInfo{"CDescEPBInfo", 66, 17, kEPInfoLoudness, "EPB Info"};
const RecordLayout kLayoutEPCInfo{"CDescEPCInfo", 67, 17, kEPInfoLoudness, "EPC Info"};
const RecordLayout kLayoutEPGInfo{"CDescEPGInfo", 68, 16, kEPInfo, "EPG Info"};
const RecordLayout kLayoutEPHInfo{"CDescEPHInfo", 69, 16, kEPInfo, "EPH Info"};
const RecordLayout kLayoutEPIInfo{"CDescEPIInfo", 70, 16, kEPInfo, "EPI Info"};
const RecordLayout kLayoutInterCodecInfo{"CDescInterCodecInfo", 71, 14, kInterCodec, "Internal Codec Info"};
const RecordLayout kLayoutInterSPDIFInfo{"CDescInterSPDIFInfo", 72, 8, kInterSPDIF, "Internal SPDIF Info"};
const RecordLayout kLayoutInterUartInfo{"CDescInterUartInfo", 73, 10, kInterUart, "Uart Info"};
const RecordLayout kLayoutGPIODrivingInfo{"CDescGPIODrivingInfo", 74, 12, kGPIODriving, "GPIO Driving Info"};

namespace {
// All 35 layouts defined above, each listed once, in definition order.
constexpr const RecordLayout* kAllLayouts[] = {
      &kLayoutVIDPID,       &kLayoutEEPInfo,       &kLayoutI2S0_820,         &kLayoutI2S0Channel,
      &kLayoutI2S1_820,     &kLayoutI2S1Channel,   &kLayoutI2SCodec0Setting, &kLayoutSLB,
      &kLayoutI2SCodec1Setting, &kLayoutBankCopyInfo, &kLayoutForceUpdateInfo, &kLayoutHWAPVersion,
      &kLayoutEndPointType, &kLayoutEPAVolume,     &kLayoutEPBVolume,        &kLayoutEPCVolume,
      &kLayoutEPDVolume,    &kLayoutEPGVolume,     &kLayoutEPHVolume,        &kLayoutEPIVolume,
      &kLayoutEPJVolume,    &kLayoutCodec0InMute,  &kLayoutCodec0OutMute,    &kLayoutCodec1Mute,
      &kLayoutUACTop,       &kLayoutEPAInfo,       &kLayoutEPBInfo,          &kLayoutEPCInfo,
      &kLayoutEPGInfo,      &kLayoutEPHInfo,       &kLayoutEPIInfo,          &kLayoutInterCodecInfo,
      &kLayoutInterSPDIFInfo, &kLayoutInterUartInfo, &kLayoutGPIODrivingInfo};
}  // namespace

// The span points at a static array, so it stays valid for the whole program.
std::span<const RecordLayout* const> AllFixedLayouts() { return kAllLayouts; }

}  // namespace image
