#pragma once
// Code opened at run time from an image the program carries in its own data:
// parts whose libraries are costly to load and needed only on some runs (the
// GTK window). Carried inside the executable, such a part can never come from
// another build than the program, and installing or updating the program
// stays a matter of one file. And functions of system libraries opened only
// when first needed. POSIX backend only; Windows needs none.

#include <cstddef>
#include <span>
#include <string>

namespace Platform {

// Loads the shared module whose bytes are image, resolving its undefined
// symbols at once against the program and the libraries it names, and
// returns the address of its exported symbol name. Null when the module
// cannot be loaded or lacks the symbol; error then says why. The module stays
// loaded until the process ends. Any thread, but loading runs the module's
// initialisers.
void* loadModuleSymbol(std::span<const std::byte> image, const char* name, std::string& error);

// The function name of the system's shared library whose file name (soname)
// is library, which is opened when first asked for (and stays open): for
// libraries a run may never need, so that a run without them does not pay
// for loading them at its start. Null when the library cannot be opened or
// lacks the function. Any thread.
void* systemLibrarySymbol(const char* library, const char* name);

// systemLibrarySymbol as a pointer of the function's type.
template <typename Function>
Function systemLibraryFunction(const char* library, const char* name) {
  return reinterpret_cast<Function>(systemLibrarySymbol(library, name));
}

}  // namespace Platform
