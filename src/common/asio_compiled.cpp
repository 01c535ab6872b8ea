// Asio's own functions, compiled once into the core (Windows only; see the top-level
// CMakeLists.txt). Each image on Windows keeps its own copy of what a header defines inline, so
// compiled in the modules too these would give every DLL its own per-thread call stack, error
// categories and signal state; compiled here, the modules call the core's through its exports.
#include <asio/impl/src.hpp>
