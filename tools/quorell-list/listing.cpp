#include "listing.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/text.h"
#include "platform/time.h"
#include "tool_support/parse_number.h"

namespace quorell_list {
namespace {

constexpr uint32_t kPollMs = 500;
// Once recorders are listed and their number stays the same this long, waiting on
// would show nothing new.
constexpr uint32_t kStableMs = 5000;
constexpr uint32_t kProgressMs = 2000;

void Usage(std::FILE* out, const Program& program) {
  const int indent = static_cast<int>(std::strlen(program.name)) + 8;
  std::fprintf(out, "usage: %s %s[--address A.B.C.D] [--instance N] [--wait SECONDS]\n", program.name,
               program.loadsLibrary ? "[--library PATH] " : "");
  std::fprintf(out, "%*s[--details RECORDER_ADDRESS] [--json]\n%s\n", indent, "", program.summary);
  if (program.loadsLibrary) {
    std::fprintf(out, "  --library PATH      the library to load (default %s, searched the system's way)\n",
                 program.defaultLibrary);
  }
  std::fputs(
      "  --address A.B.C.D   local interface to use (default: any)\n"
      "  --instance N        instance number: TCP port 8955 + 2 (N - 1), UDP one above (default 1)\n"
      "  --wait SECONDS      how long to poll at most (default 15); polling ends earlier once\n"
      "                      recorders are listed and their number has stayed the same for 5 s\n"
      "  --details ADDRESS   print that recorder's flag instead of the list\n"
      "  --json              print the list as JSON\n"
      "Progress (time waited, recorders found) goes to standard error. The list is a table of\n"
      "name, address, serial, firmware and flag, with the texts as the library wrote them; JSON\n"
      "texts are UTF-8. Exit status 0 when at least one recorder was listed (with --details:\n"
      "when that recorder was found), 1 when none, 2 for bad usage.\n",
      out);
  if (program.loadsLibrary) std::fputs("Exit status 3 when the library cannot be loaded.\n", out);
}

// The library's texts are the host's narrow text (the ANSI code page on Windows); JSON
// is UTF-8.
std::string JsonText(const char* narrow) {
  const std::string text = platform::Utf16ToUtf8(platform::NarrowToUtf16(narrow));
  std::string out = "\"";
  for (const char character : text) {
    const auto c = static_cast<unsigned char>(character);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += character;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += character;
    }
  }
  return out + "\"";
}

}  // namespace

int ParseOptions(int argc, char** argv, const Program& program, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      Usage(stdout, program);
      return 0;
    }
    if (option == "--json") {
      options->json = true;
      continue;
    }
    const bool takesValue = option == "--address" || option == "--instance" || option == "--wait" ||
                            option == "--details" || (program.loadsLibrary && option == "--library");
    if (!takesValue) {
      std::fprintf(stderr, "%s: unknown option %s\n", program.name, option.c_str());
      Usage(stderr, program);
      return 2;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s: %s needs a value\n", program.name, option.c_str());
      return 2;
    }
    const char* value = argv[++i];
    if (option == "--address") {
      options->address = value;
    } else if (option == "--instance") {
      if (!tool_support::ParseNumber(value, 1, 0xFFFF, &options->instance)) {
        std::fprintf(stderr, "%s: bad instance\n", program.name);
        return 2;
      }
    } else if (option == "--wait") {
      if (!tool_support::ParseNumber(value, 0, 3600, &options->waitSeconds)) {
        std::fprintf(stderr, "%s: bad wait\n", program.name);
        return 2;
      }
    } else if (option == "--details") {
      options->withDetails = true;
      options->details = value;
    } else {
      options->library = value;
    }
  }
  return -1;
}

int ListRecorders(const Program& program, const Options& options, const Exports& exports) {
  std::vector<PeerEntry> storage(QUORELL_MAX_ENTRIES);
  std::vector<PeerEntry*> entries;
  for (PeerEntry& entry : storage) entries.push_back(&entry);
  const char* address = options.address.c_str();
  const auto instance = static_cast<int32_t>(options.instance);

  exports.initialize();
  const uint64_t start = platform::TickCount64();
  const uint64_t deadline = start + static_cast<uint64_t>(options.waitSeconds) * 1000;
  int32_t count = 0;
  uint8_t found = 0;
  int32_t lastCount = -1;
  uint64_t lastChange = start;
  uint64_t lastProgress = start;
  while (true) {
    int32_t polled = 0;
    uint8_t any = 0;
    exports.getPeerList(entries.data(), address, instance, &polled, &any);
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
                   static_cast<double>(now - start) / 1000.0, options.waitSeconds, static_cast<int>(count));
      lastProgress = now;
    }
    if (now >= deadline || (count > 0 && now - lastChange >= kStableMs)) break;
    platform::Sleep(kPollMs);
  }
  int status = 1;
  if (options.withDetails) {
    const char* details = options.details.c_str();
    int32_t detailCount = 0;
    uint8_t detailFound = 0;
    const uint8_t flag =
        exports.getRecorderDetails(entries.data(), address, instance, &detailCount, &detailFound, details);
    bool matched = false;
    for (int32_t i = 0; i < detailCount && detailFound != 0; ++i) {
      if (std::strcmp(storage[static_cast<std::size_t>(i)].AddressText, details) == 0) {
        matched = true;
        break;
      }
    }
    if (matched) {
      if (options.json) {
        std::printf("{\"address\": %s, \"flag\": %u}\n", JsonText(details).c_str(), flag);
      } else {
        std::printf("%s flag %u\n", details, flag);
      }
      status = 0;
    } else {
      std::fprintf(stderr, "%s: recorder %s is not listed\n", program.name, details);
    }
  } else if (found != 0 && count > 0) {
    if (options.json) {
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
  } else if (options.json) {
    std::printf("[]\n");
  }
  std::fflush(stdout);
  exports.uninitialize();
  return status;
}

}  // namespace quorell_list
