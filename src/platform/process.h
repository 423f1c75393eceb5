#pragma once

#include <string>
#include <vector>

// The process-level services the host needs from the operating system. One implementation
// per system: posix/process_posix.cpp, win32/process_win32.cpp.
namespace velkor::platform {

// The path this program was started from, read before anything could rename a file over it.
// Empty when it cannot be found.
std::string executable_path();

// Starts `executable` with `arguments` and this process's environment, as a new process that
// inherits no handle or descriptor but the standard streams. Says whether it started.
bool relaunch(const std::string& executable, const std::vector<std::string>& arguments);

// The environment variables that open the web view to an outside inspector (remote debugging),
// by which another local process could run script in the page and call its commands.
const std::vector<std::string>& inspector_variables();

// Removes inspector_variables() from this process's environment, so that neither the web view
// nor a restarted program sees them. Call it while the process has one thread.
void remove_inspector_variables();

}  // namespace velkor::platform
