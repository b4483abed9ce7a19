/*
 * Builds the meeting page, its style sheet and its script into the program, and hands back their
 * bytes by id. The macro assembles each file into read-only data between a start and an end
 * symbol. resourceBytes turns ids 201 to 203 into a copy of the bytes between the matching pair.
 */
#include "meetings/meeting_resources.h"

#include <stdexcept>

// The files are assembled into the program as they stand (no conversion,
// no terminator), each between a start and an end symbol.
#define HALVIO_EMBED(symbol, file)                                        \
  asm(".section .rodata\n"                                                \
      ".balign 16\n"                                                      \
      ".global " #symbol "_start\n" #symbol "_start:\n"                   \
      ".incbin \"" HALVIO_MEETING_RESOURCES "/" file "\"\n"               \
      ".global " #symbol "_end\n" #symbol "_end:\n"                       \
      ".previous\n");                                                     \
  extern "C" char const symbol##_start[];                                 \
  extern "C" char const symbol##_end[];

// HALVIO_MEETING_RESOURCES must be defined at build time as a string literal naming the folder
// that holds the three files.
HALVIO_EMBED(halvio_meeting_page, "index.html")
HALVIO_EMBED(halvio_meeting_style, "meeting.css")
HALVIO_EMBED(halvio_meeting_script, "meeting.js")

namespace nativeui {

std::string resourceBytes(unsigned id) {
  switch (id) {
    case 201: return std::string(halvio_meeting_page_start, halvio_meeting_page_end);
    case 202: return std::string(halvio_meeting_style_start, halvio_meeting_style_end);
    case 203: return std::string(halvio_meeting_script_start, halvio_meeting_script_end);
    // Any other id, such as 0 or 204, throws.
    default: throw std::runtime_error("Toplantı kaynağı bulunamadı.");
  }
}

}  // namespace nativeui
