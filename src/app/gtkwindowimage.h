#pragma once
// The GTK window's module (src/frontend/gtkwindowmodule.h) as built into the
// executable: its bytes, for Platform::loadModuleSymbol.

#include <cstddef>
#include <span>

std::span<const std::byte> gtkWindowModuleImage();
