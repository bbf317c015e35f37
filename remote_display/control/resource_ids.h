#pragma once
// Resource numbers of the module, shared by the resource script and the code.

#define IDR_VISTOREL_TYPELIB 1
#define IDB_REMOTE_DISPLAY_ACTIVEX 103
