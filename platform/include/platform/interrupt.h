#pragma once
// Ctrl+C for a command-line tool that has an orderly way to stop: the first press only
// asks it to stop (the tool sees InterruptRequested() and winds down), a second one ends
// the process at once with a given status, for when the orderly way takes too long.

namespace platform {

// Takes over Ctrl+C (SIGINT on POSIX, the console's Ctrl+C and Ctrl+Break on Windows)
// for the rest of the process. `secondPressExitStatus` is the status a second press ends
// the process with (130 by the shells' custom).
void CatchInterrupts(int secondPressExitStatus);

// True once Ctrl+C was pressed after CatchInterrupts.
bool InterruptRequested();

}  // namespace platform
