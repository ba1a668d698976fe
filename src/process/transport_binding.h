#pragma once

namespace kav {

// 1 bound (or a module was already held), 0 the transport library was not
// found, -1 it lacks an entry point (the module and the entries found stay).
int BindTransport();
// Releases the module and empties the table; nothing when no module is held.
void UnbindTransport();

}  // namespace kav
