// The walks over descriptors a device sends: the command unit of a video or
// audio control interface and the video function of a composite device. The
// first byte picks the interface number, the next 18 are the device
// descriptor, the rest the configuration, each in a buffer of its own size.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "device/descriptor_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t interfaceNumber = data[0] & 0x0F;
  ++data;
  --size;
  const size_t deviceSize = std::min<size_t>(size, 18);
  std::vector<uint8_t> device(data, data + deviceSize);
  std::vector<uint8_t> config(data + deviceSize, data + size);

  int second = -1;
  const int video = device::FindCommandUnitVideo(config.data(), config.size(), &second, interfaceNumber);
  if (video < -1 || video > 255) std::abort();
  (void)device::FindCommandUnitVideo(config.data(), config.size(), nullptr, interfaceNumber);
  uint32_t found = 0;
  const int audio = device::FindCommandUnitAudio(config.data(), config.size(), 0xFFFF, device::kAnyInterface, &found);
  if (audio < -1 || audio > 255 || (audio >= 0 && found > 255)) std::abort();
  const int named = device::FindCommandUnitAudio(config.data(), config.size(), 0xFFFF, static_cast<int>(interfaceNumber));
  if (named < -1 || named > 255) std::abort();
  const device::CommandUnitPlace place =
      device::FindCommandUnitOfAudioEntry(config.data(), config.size(), 0xFFFF, {interfaceNumber});
  if (place.unitId < -1 || place.unitId > 255 || place.interfaceNumber > 255) std::abort();
  // An audio unit is only ever taken from the interface the entry names.
  if (place.unitId >= 0 && !place.video && place.interfaceNumber != interfaceNumber) std::abort();
  device::VideoFunctionRecord record;
  if (device::CheckVideoFunction(device.data(), device.size(), config.data(), config.size(), &record,
                                 interfaceNumber) == 1) {
    if (record.controlInterfaceOffset >= config.size()) std::abort();
  }
  return 0;
}
