// One record at a time through the descriptor classes, framed as the area
// reader frames it: byte 0 is the area's IC type, the rest the record. The
// class the factory picks for the framed type parses the record inside its
// bytes, and what parsed writes back within its size, reads again through
// the same framing, and writes back the same bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "image/desc_framing.h"
#include "image/descriptor.h"

namespace {

// Frames and parses as CDescArea::GetNextDescriptor does; null when the bytes
// hold no record or its class refuses it.
std::unique_ptr<image::CDescriptor> Parse(const std::vector<uint8_t>& bytes, uint8_t icType) {
  image::RecordHeader h;
  if (!image::DecodeRecordHeader(bytes.data(), bytes.size(), icType, h) || h.realLength > bytes.size()) return nullptr;
  auto d = image::CreateDescriptor(h.type, icType);
  if (!d->ParseRecord(bytes.data(), h.realLength)) return nullptr;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t icType = data[0];
  // The record in a buffer of its own size, so a read past it is caught.
  const std::vector<uint8_t> record(data + 1, data + size);
  auto d = Parse(record, icType);
  if (!d) return 0;
  std::vector<image::DescField> fields;
  d->Describe(fields);
  std::vector<uint8_t> out(d->RecordSize());
  if (!d->BuildRecord(out.data(), out.size())) return 0;
  auto again = Parse(out, icType);
  if (!again || std::string(again->ClassName()) != d->ClassName()) std::abort();
  std::vector<uint8_t> twice(again->RecordSize());
  if (!again->BuildRecord(twice.data(), twice.size()) || twice != out) std::abort();
  return 0;
}
