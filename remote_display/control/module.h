#pragma once
// The module's own state: where it was loaded from, and how many objects and locks keep
// it in memory (DllCanUnloadNow).

#include <windows.h>

#include <string>

namespace remote_display::control {

// The module that holds this code (the control's DLL, or the program a test links it
// into).
HMODULE ModuleHandle();
std::wstring ModulePath();

// Every live object of the module counts, and so does every lock a host takes through
// IClassFactory::LockServer.
void ObjectCreated();
void ObjectDestroyed();
void LockModule();
void UnlockModule();
bool ModuleInUse();

}  // namespace remote_display::control
