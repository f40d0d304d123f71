#pragma once

#include <cstdio>
#include <string>

namespace plinvar {

// Every warning plinvar-cli gives goes through here: a line on `err` ("plinvar-cli: TEXT"),
// and, once SendWarningsAsEvents was called (--json), also a `warning` event on standard
// output, so a program that reads the events (the Ansible modules) hears of it too. The text
// is the system's own or cleaned for showing already; called on the main thread only.
void Warn(std::FILE* err, const std::string& text);

// From now on each warning is an event on `out` as well; `t_ms` counts from this call.
void SendWarningsAsEvents(std::FILE* out);

}  // namespace plinvar
