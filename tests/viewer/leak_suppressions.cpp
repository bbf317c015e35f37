// Qt's font lookup leaves fontconfig's caches allocated at exit, by design of that
// library; the leak checker of the sanitizer builds is told to ignore them. The function
// is only read when the leak checker runs.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
