// The configuration-area reader, the descriptor classes and the writer over
// any bytes: every walk ends, every record it reports lies inside the copy,
// every decoded descriptor writes itself back within its own size, and an
// area rebuilt from the decoded descriptors reads again. The OTP block cuts
// run on the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/desc_area.h"
#include "image/descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  image::CDescArea reader;
  if (!reader.Open(data, size)) return 0;

  image::CDescArea writer;
  writer.BeginArea(reader);
  std::vector<image::DescField> fields;
  reader.Walk([&](image::CDescriptor& d, size_t offset, size_t length) {
    if (offset > reader.BufferLength() || length > reader.BufferLength() - offset) std::abort();
    fields.clear();
    d.Describe(fields);
    std::vector<uint8_t> record(d.RecordSize() + 16, 0xCC);
    if (d.BuildRecord(record.data(), d.RecordSize())) {
      // A descriptor written back parses again as the same class.
      auto copy = image::CreateDescriptor(d.Type(), reader.Header().icType);
      (void)copy->ParseRecord(record.data(), d.RecordSize());
    }
    for (size_t i = d.RecordSize(); i < record.size(); ++i) {
      if (record[i] != 0xCC) std::abort();  // wrote past its own size
    }
    writer.AddDescriptor(d);
    return true;
  });

  std::vector<uint8_t> out(writer.WrittenAreaLength() + writer.CodeBlockLength() + 256u);
  if (writer.GetConfigData(out.data(), out.size())) {
    image::CDescArea reread;
    if (reread.Open(out.data(), out.size())) reread.Walk([](image::CDescriptor&, size_t, size_t) { return true; });
  }

  image::CDescArea cutter;
  for (int kind = image::kSplitCodeCache; kind <= image::kSplitPreset; ++kind) {
    image::OtpBlock block;
    cutter.SplitOTPBlocks(data, size, image::OtpSplitSource::SecondImage, kind, block);
  }
  if (size <= 0x4000) {
    std::vector<uint8_t> otp(data, data + size);
    otp.resize(0x4000, 0);
    cutter.SplitSimulatedOTP(otp);
  }
  return 0;
}
