// Asio's own functions, compiled once into the core (Windows only; see the top-level
// CMakeLists.txt). Each image on Windows keeps its own copy of what a header defines inline, so
// compiled in the modules too these would give every DLL its own per-thread call stack, error
// categories and signal state; compiled here, the modules call the core's through its exports.
#include <mswsock.h>

#include <asio/impl/src.hpp>

// Asio's acceptors call AcceptEx and GetAcceptExSockaddrs, which mswsock.dll exports. Imported by
// name they would map mswsock.dll into every run, though no role accepts a connection; defined
// here, they reach mswsock.dll in System32 on first use instead.
namespace {

FARPROC mswsock_function(const char* name) {
  static const HMODULE mswsock =
      LoadLibraryExW(L"mswsock.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return mswsock != nullptr ? GetProcAddress(mswsock, name) : nullptr;
}

}  // namespace

extern "C" {

WINBOOL WINAPI AcceptEx(SOCKET listener, SOCKET accepted, PVOID buffer, DWORD data_length,
                        DWORD local_address_length, DWORD remote_address_length, LPDWORD received,
                        LPOVERLAPPED overlapped) {
  static const auto accept =
      reinterpret_cast<LPFN_ACCEPTEX>(reinterpret_cast<void*>(mswsock_function("AcceptEx")));
  if (accept == nullptr) {
    WSASetLastError(WSAEOPNOTSUPP);
    return FALSE;
  }
  return accept(listener, accepted, buffer, data_length, local_address_length,
                remote_address_length, received, overlapped);
}

VOID WINAPI GetAcceptExSockaddrs(PVOID buffer, DWORD data_length, DWORD local_address_length,
                                 DWORD remote_address_length, sockaddr** local, LPINT local_length,
                                 sockaddr** remote, LPINT remote_length) {
  static const auto addresses = reinterpret_cast<LPFN_GETACCEPTEXSOCKADDRS>(
      reinterpret_cast<void*>(mswsock_function("GetAcceptExSockaddrs")));
  // Only called after AcceptEx succeeded, so mswsock.dll was found.
  if (addresses != nullptr) {
    addresses(buffer, data_length, local_address_length, remote_address_length, local, local_length,
              remote, remote_length);
  }
}

}  // extern "C"
