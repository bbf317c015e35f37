#pragma once
// What the library does when the system loads it: the sockets library is started, since
// every export may start the engine. When it cannot be started the user is told so and
// the load fails.

namespace quorell {

inline constexpr char kAlertCaption[] = "Quorell";
inline constexpr char kSocketsFailedText[] =
    "Quorell could not start the system's sockets library (Windows Sockets 2.2), so it cannot look "
    "for recorders on the network. The library is not loaded.";

// `startSockets` returns 0 or an error number, as platform::net::StartSockets does.
// True when the load may go on.
bool StartAtLoad(int (*startSockets)());

}  // namespace quorell
