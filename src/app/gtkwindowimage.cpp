#include "app/gtkwindowimage.h"

// The module file's bytes, placed in the executable's read-only data by the
// assembler. The build names the file (MORVIK_GTK_WINDOW_MODULE) and rebuilds
// this object whenever it changes.
asm(".pushsection .rodata.morvik_gtk_window, \"a\"\n"
    ".globl morvik_gtk_window_image_begin\n"
    ".hidden morvik_gtk_window_image_begin\n"
    ".globl morvik_gtk_window_image_end\n"
    ".hidden morvik_gtk_window_image_end\n"
    ".balign 16\n"
    "morvik_gtk_window_image_begin:\n"
    ".incbin \"" MORVIK_GTK_WINDOW_MODULE
    "\"\n"
    "morvik_gtk_window_image_end:\n"
    ".popsection\n");

extern "C" const std::byte morvik_gtk_window_image_begin[];
extern "C" const std::byte morvik_gtk_window_image_end[];

std::span<const std::byte> gtkWindowModuleImage() {
  return {morvik_gtk_window_image_begin, morvik_gtk_window_image_end};
}
