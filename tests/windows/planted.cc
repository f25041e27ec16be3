// A library that must never be loaded by the product: it stands for a DLL dropped into a
// Downloads folder beside the installer.
#include <windows.h>

extern "C" __declspec(dllexport) int orvoPlanted() { return 1; }
