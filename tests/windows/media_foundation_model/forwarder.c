/* mf.dll and mfreadwrite.dll of the model: their exports are forwarded to the model's
   mfplat.dll (see the .def files), so this DLL holds no code of its own. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)self;
  (void)reason;
  (void)reserved;
  return TRUE;
}
