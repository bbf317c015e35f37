// What the sanitizer builds are told to ignore in the libraries under the viewer, for the
// programs that show it (the desktop viewer and the viewer's tests). The functions are
// only read when a sanitizer runs; they are objects of their own
// (rl::viewer_sanitizer_suppressions) because the linker leaves out the objects of a
// static library that nothing refers to.

// Qt's font lookup leaves fontconfig's caches allocated at exit, by that library's design.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

// Qt is not built for the race checker: the hand-overs inside it (its event queue, the
// worker threads its image code starts) are invisible to it and show up as races in its
// own allocations. Our side of each hand-over is annotated where it crosses threads.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "race:libQt6Core.so.6\n"
         "race:libQt6Gui.so.6\n";
}
