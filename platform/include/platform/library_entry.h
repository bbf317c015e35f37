#pragma once
// The start of a shared library built from this code. A library that links
// rl::platform_library_entry defines OnLibraryLoad; the system runs it once when it first
// loads the library into a process, before the host can call any of its functions.
//
// On Windows it runs inside the library's entry point, with the system's loader lock
// held: it is to do little and must never wait for another thread. false makes the load
// fail (LoadLibrary returns null, a program that imports the library does not start). A
// POSIX system cannot refuse a load: there false only goes to the trace.

namespace platform {

bool OnLibraryLoad();

}  // namespace platform
