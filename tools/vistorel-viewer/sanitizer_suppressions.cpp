// What the sanitizer builds are told to ignore in the libraries this program uses; the
// functions are only read when a sanitizer runs.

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
