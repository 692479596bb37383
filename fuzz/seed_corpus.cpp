// Writes the seed inputs of the fuzz corpora (corpus/<target>/seed-*) from
// the project's own builders: catalogue texts, sample configuration areas and
// images, the emulator's USB descriptors, proxy requests and command lines.
//
//   seed_corpus CORPUS_DIR
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/proxy_record.h"
#include "driver/urb.h"
#include "image/desc_area.h"
#include "image/rfw_builder.h"
#include "image/rfw_models.h"
#include "settings/catalogue_texts.h"
#include "tests/support/device_layouts.h"
#include "tests/support/layout_corpus.h"
#include "settings/ic_catalogue.h"
#include "sim/descriptors.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_root;

void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string dir = g_root + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/seed-" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    return;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void VidPidListSeeds() {
  Write("vid_pid_list", "plain", Text("VID_1234&PID_5678\n"));
  Write("vid_pid_list", "mixed", Text("  vid_0bda&pid_58b0 \r\n\r\nVID_1234&PID_5678&REV_0100\n\tREV_0001\nVID_"));
}

void IniSeeds() {
  for (const auto& e : settings::kBuiltInCatalogue) Write("ini", e.name, Text(settings::FindCatalogueResource(e.resource)));
  Write("ini", "config", Text(";settings\n[Tarnel Config]\nWait Time=5000\nMaker VID=0xFFFF\nOTP Password=\n"
                              "Loop Count=010\n\n[Other]\nkey\n#note\n"));
  Write("ini", "bench", Text("[Bench]\r\nStateDir=state\r\nClock=virtual\r\n\r\n[Device0]\r\nModel=QM840\r\n"
                             "Storage=FLASH\r\nVid=0x1234\r\nPid=-5\r\n"));
}

std::vector<image::RfwDescription> Descriptions() {
  std::vector<image::RfwDescription> out;
  image::RfwDescription d;
  out.push_back(d);
  d.serial = "SN0001";
  d.iad = "Tarnel IAD";
  out.push_back(d);
  d.smallCacheCode = 40;
  d.codeBlock = 64;
  out.push_back(d);
  for (uint8_t ic : {17, 23, 24, 25, 26, 28, 30}) {
    image::RfwDescription e;
    e.icType = ic;
    e.serial = "A";
    if (ic == 25 || ic == 26) e.bankCopyInfo = 1, e.forceUpdateInfo = 0;
    out.push_back(e);
  }
  return out;
}

void AreaSeeds() {
  int n = 0;
  for (const auto& d : Descriptions()) {
    Bytes area;
    if (!image::BuildRfwArea(d, area)) continue;
    Write("desc_area", std::to_string(n), area);
    // Each record of the area, with the IC type in front.
    image::CDescArea reader;
    reader.Open(area.data(), area.size());
    int r = 0;
    reader.Walk([&](image::CDescriptor& desc, size_t, size_t) {
      Write("descriptor", std::to_string(n) + "-" + std::to_string(r++),
            Cat({Bytes{reader.Header().icType}, desc.RawRecord()}));
      return true;
    });
    ++n;
  }
}

void SerialSeeds() {
  int n = 0;
  for (auto d : Descriptions()) {
    d.imageSize = 0x1C00;
    d.configAddress = 0x1800;
    d.tagAddress = 0x17FE;
    Bytes img;
    if (!image::BuildRfwImage(d, img)) continue;
    const std::string serial = "SN-" + std::to_string(1000 + n);
    const Bytes head = {0x00, 0x18, 0x00, 0x04, 0xFE, 0x17, static_cast<uint8_t>(n % 2 ? 0x80 : 0x00),
                        static_cast<uint8_t>(serial.size())};
    Write("sn_writer", std::to_string(n), Cat({head, Text(serial), img}));
    ++n;
  }
}

// Every model's sample image of every storage, with the kind byte and
// catalogue entry byte the image loaders' target reads first. Flash images
// are 64 KiB each and alike in layout: two models stand for them.
void ImageLoaderSeeds() {
  const char* storages[] = {"FLASH", "EEPROM8", "EEPROM16", "OTP"};
  for (size_t e = 0; e < settings::kBuiltInCatalogueCount; ++e) {
    for (uint8_t k = 0; k < 4; ++k) {
      if (k == 0 && e > 1) continue;
      image::RfwDescription d;
      Bytes img;
      if (!image::DescribeModelImage(settings::kBuiltInCatalogue[e].name, storages[k], "full", d) ||
          !image::BuildRfwImage(d, img))
        continue;
      Write("image_loaders", std::string(settings::kBuiltInCatalogue[e].name) + "-" + storages[k],
            Cat({Bytes{k, static_cast<uint8_t>(e)}, img}));
    }
  }
}

void UsbSeeds() {
  int n = 0;
  for (int kind = 0; kind < 4; ++kind) {
    sim::DescriptorSetup d;
    d.video = kind >= 1;
    d.secondUnit = kind == 2;
    d.commandUnit = kind != 3;
    d.vid = 0x1234;
    d.pid = 0x5678;
    d.interfaceNumber = static_cast<uint8_t>(kind == 2 ? 2 : 0);
    Write("usb_descriptors", std::to_string(n++),
          Cat({Bytes{d.interfaceNumber}, sim::DeviceDescriptor(d), sim::ConfigurationDescriptor(d)}));
  }
  // Devices laid out as real ones (composite cameras, HID first, interface
  // 10, more than 4096 bytes, two video functions), each behind the device
  // descriptor of an interface-association composite, the interface byte
  // naming its command unit's control interface.
  for (const testsupport::NamedLayout& layout : testsupport::DeviceLayouts()) {
    sim::DescriptorSetup d;
    d.video = true;
    Write("usb_descriptors", layout.name,
          Cat({Bytes{layout.commandInterface}, sim::DeviceDescriptor(d), layout.bytes}));
  }
  // The configurations of real devices (tests/data/usb-layouts/), the
  // interface byte naming the command unit's control interface, or the first
  // video control interface where there is none.
  for (const testsupport::CorpusLayout& layout : testsupport::LayoutCorpus()) {
    sim::DescriptorSetup d;
    d.video = true;
    const int at = layout.commandInterface >= 0 ? layout.commandInterface
                   : layout.videoControls.empty() ? 0
                                                  : layout.videoControls.front();
    std::string name = layout.file;
    name.resize(name.size() - 4);  // without .bin
    Write("usb_descriptors", "real-" + name,
          Cat({Bytes{static_cast<uint8_t>(at)}, sim::DeviceDescriptor(d), testsupport::ReadCorpusLayout(layout.file)}));
  }
}

void ProxySeeds() {
  for (auto layout : {driver::Layout::k32, driver::Layout::k64}) {
    const bool wide = layout == driver::Layout::k64;
    // Submit of a vendor read with the real token and the block's address;
    // the device answers two bytes.
    auto rec = driver::EncodeRecord(layout, driver::IOCTL_MOXUPX_SUBMIT, {0, 0, 0, 0, 1000});
    Bytes urb(driver::UrbSize(layout));
    driver::EncodeUrb(layout, driver::VendorDeviceUrb(0xC0, 0x25, 0, 0xFE21, 0x00400400, 8, 1), urb.data());
    const Bytes head = {static_cast<uint8_t>((wide ? 1 : 0) | (1 << 1) | 0x08 | 0x10), 0,
                        static_cast<uint8_t>(rec.size())};
    Write("proxy_driver", wide ? "submit64" : "submit32", Cat({head, rec, urb, Bytes{0x10, 0xB0}}));
    // A class-interface write and a descriptor read, with a stall.
    driver::EncodeUrb(layout, driver::ClassInterfaceUrb(0x21, 0x01, 0x0A00, 0x0200, 0x00400400, 8, false), urb.data());
    Bytes stall = head;
    stall[0] |= 1 << 5;
    Write("proxy_driver", wide ? "class64" : "class32", Cat({stall, rec, urb}));
    driver::EncodeUrb(layout, driver::DescriptorUrb(2, 0, 0, 0x00400400, 64), urb.data());
    Write("proxy_driver", wide ? "desc64" : "desc32", Cat({head, rec, urb, Bytes(64, 0x09)}));
    // Attach and release.
    auto attach = driver::EncodeRecord(layout, driver::IOCTL_MOXUPX_ATTACH, {0x100, 0, 0, 0, 0});
    Write("proxy_driver", wide ? "attach64" : "attach32",
          Cat({Bytes{static_cast<uint8_t>(wide ? 1 : 0), 40, static_cast<uint8_t>(attach.size())}, attach}));
    auto release = driver::EncodeRecord(layout, driver::IOCTL_MOXUPX_RELEASE, {0, 0, 0, 0, 0});
    Write("proxy_driver", wide ? "release64" : "release32",
          Cat({Bytes{static_cast<uint8_t>((wide ? 1 : 0) | (2 << 1) | 0x08), 0, static_cast<uint8_t>(release.size())},
               release}));
  }
}

void ArgSeeds() {
  const char* lines[][5] = {
      {"-f", "-write", "image.rfw", nullptr, nullptr},  {"-f", "-verify", "image.rfw", "-d", "2"},
      {"-f", "image.rfw", "x", nullptr, nullptr},       {"-f", "-dumpspi", "out.bin", nullptr, nullptr},
      {"-f", "-dumpotp", "out.bin", "-D", "-7"},        {"-r", nullptr, nullptr, nullptr, nullptr},
      {"-version", nullptr, nullptr, nullptr, nullptr}, {"-F", "-ERASE", "a.rfw", "-d", "99999999999"},
  };
  int n = 0;
  for (const auto& line : lines) {
    Bytes b;
    for (const char* a : line) {
      if (!a) break;
      if (!b.empty()) b.push_back(0);
      b.insert(b.end(), a, a + std::char_traits<char>::length(a));
    }
    Write("parse_arg", std::to_string(n++), b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seed_corpus CORPUS_DIR\n");
    return 2;
  }
  g_root = argv[1];
  ::mkdir(g_root.c_str(), 0755);
  IniSeeds();
  VidPidListSeeds();
  AreaSeeds();
  SerialSeeds();
  ImageLoaderSeeds();
  UsbSeeds();
  ProxySeeds();
  ArgSeeds();
  return 0;
}
