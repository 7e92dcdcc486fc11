// The X server behind the xcb platform, for the few hints the toolkit does not set itself.
#pragma once

#include <xcb/xcb.h>

namespace zn {

// The X connection of the xcb platform; nullptr on every other platform.
xcb_connection_t *XConnection();

// The atom of a name, asked of the server once per call site (keep it in a static); XCB_ATOM_NONE if
// the server did not answer.
xcb_atom_t InternAtom(xcb_connection_t *connection, const char *name);

} // namespace zn
