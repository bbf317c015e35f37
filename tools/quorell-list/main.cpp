// quorell-list: lists the recorders on the network the way a host program does, through
// the four exported functions of the peer services library and nothing else.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/time.h"
#include "quorell.h"
#include "tool_support/parse_number.h"

namespace {

constexpr uint32_t kPollMs = 500;
// Once recorders are listed and their number stays the same this long, waiting on
// would show nothing new.
constexpr uint32_t kStableMs = 5000;
constexpr uint32_t kProgressMs = 2000;

void Usage(std::FILE* out) {
  std::fputs(
      "usage: quorell-list [--address A.B.C.D] [--instance N] [--wait SECONDS]\n"
      "                    [--details RECORDER_ADDRESS] [--json]\n"
      "Finds the recorders on the network through the peer services library.\n"
      "  --address A.B.C.D   local interface to use (default: any)\n"
      "  --instance N        instance number: TCP port 8955 + 2 (N - 1), UDP one above (default 1)\n"
      "  --wait SECONDS      how long to poll at most (default 15); polling ends earlier once\n"
      "                      recorders are listed and their number has stayed the same for 5 s\n"
      "  --details ADDRESS   print that recorder's flag instead of the list\n"
      "  --json              print the list as JSON\n"
      "Progress (time waited, recorders found) goes to standard error. The list is a table of\n"
      "name, address, serial, firmware and flag. Exit status 0 when at least one recorder\n"
      "was listed (with --details: when that recorder was found), 1 when none, 2 for bad usage.\n",
      out);
}

std::string JsonText(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  std::string address;
  long long instance = 1;
  long long waitSeconds = 15;
  const char* details = nullptr;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "quorell-list: %s needs a value\n", option.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (option == "--help" || option == "-h") {
      Usage(stdout);
      return 0;
    } else if (option == "--address") {
      address = value();
    } else if (option == "--instance") {
      if (!tool_support::ParseNumber(value(), 1, 0xFFFF, &instance)) {
        std::fprintf(stderr, "quorell-list: bad instance\n");
        return 2;
      }
    } else if (option == "--wait") {
      if (!tool_support::ParseNumber(value(), 0, 3600, &waitSeconds)) {
        std::fprintf(stderr, "quorell-list: bad wait\n");
        return 2;
      }
    } else if (option == "--details") {
      details = value();
    } else if (option == "--json") {
      json = true;
    } else {
      std::fprintf(stderr, "quorell-list: unknown option %s\n", option.c_str());
      Usage(stderr);
      return 2;
    }
  }

  std::vector<PeerEntry> storage(QUORELL_MAX_ENTRIES);
  std::vector<PeerEntry*> entries;
  for (PeerEntry& entry : storage) entries.push_back(&entry);

  InitializePeerDLL();
  const uint64_t start = platform::TickCount64();
  const uint64_t deadline = start + static_cast<uint64_t>(waitSeconds) * 1000;
  int32_t count = 0;
  uint8_t found = 0;
  int32_t lastCount = -1;
  uint64_t lastChange = start;
  uint64_t lastProgress = start;
  while (true) {
    int32_t polled = 0;
    uint8_t any = 0;
    GetPeerList(entries.data(), address.c_str(), static_cast<int32_t>(instance), &polled, &any);
    const uint64_t now = platform::TickCount64();
    if (polled != lastCount) {
      lastCount = polled;
      lastChange = now;
    }
    count = polled;
    found = any;
    // A line when the number changes and every few seconds, so that logs stay short.
    if (now == lastChange || now - lastProgress >= kProgressMs) {
      std::fprintf(stderr, "waited %4.1f s of %lld s, %d recorder(s) found\n",
                   static_cast<double>(now - start) / 1000.0, waitSeconds, static_cast<int>(count));
      lastProgress = now;
    }
    if (now >= deadline || (count > 0 && now - lastChange >= kStableMs)) break;
    platform::Sleep(kPollMs);
  }
  int status = 1;
  if (details != nullptr) {
    int32_t detailCount = 0;
    uint8_t detailFound = 0;
    const uint8_t flag = getRecorderDetails(entries.data(), address.c_str(), static_cast<int32_t>(instance),
                                            &detailCount, &detailFound, details);
    bool matched = false;
    for (int32_t i = 0; i < detailCount && detailFound != 0; ++i) {
      if (std::strcmp(storage[static_cast<std::size_t>(i)].AddressText, details) == 0) {
        matched = true;
        break;
      }
    }
    if (matched) {
      if (json) {
        std::printf("{\"address\": %s, \"flag\": %u}\n", JsonText(details).c_str(), flag);
      } else {
        std::printf("%s flag %u\n", details, flag);
      }
      status = 0;
    } else {
      std::fprintf(stderr, "quorell-list: recorder %s is not listed\n", details);
    }
  } else if (found != 0 && count > 0) {
    if (json) {
      std::printf("[\n");
      for (int32_t i = 0; i < count; ++i) {
        const PeerEntry& e = storage[static_cast<std::size_t>(i)];
        std::printf("  {\"name\": %s, \"address\": %s, \"serial\": %s, \"firmware\": %s, \"flag\": %u}%s\n",
                    JsonText(e.NameText).c_str(), JsonText(e.AddressText).c_str(), JsonText(e.SerialText).c_str(),
                    JsonText(e.FirmwareText).c_str(), e.Flag, i + 1 < count ? "," : "");
      }
      std::printf("]\n");
    } else {
      std::printf("%-31s  %-15s  %-10s  %-12s  %s\n", "NAME", "ADDRESS", "SERIAL", "FIRMWARE", "FLAG");
      for (int32_t i = 0; i < count; ++i) {
        const PeerEntry& e = storage[static_cast<std::size_t>(i)];
        std::printf("%-31s  %-15s  %-10s  %-12s  %u\n", e.NameText, e.AddressText, e.SerialText, e.FirmwareText,
                    e.Flag);
      }
    }
    status = 0;
  } else if (json) {
    std::printf("[]\n");
  }
  std::fflush(stdout);
  UnInitializePeerDLL();
  return status;
}
