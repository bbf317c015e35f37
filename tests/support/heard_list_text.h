#pragma once
// What an engine would give its host, as one line: the addresses of its list in dotted
// form, in ascending order, comma-separated. The namespace tests and benchmarks compare
// engines by it.

#include <cstdint>
#include <string>

namespace peer_engine {
class CP2PEngine;
}

namespace engine_report {

// `count`, when given, receives the number of addresses.
std::string HeardListText(peer_engine::CP2PEngine& engine, uint32_t* count = nullptr);

}  // namespace engine_report
