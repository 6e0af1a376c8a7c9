// The command line and the console of a console program, as UTF-8 on every system.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's arguments after its name, as UTF-8. POSIX hands them over as the terminal typed
// them; Windows reads its wide command line, since argv holds the ANSI code page's bytes there.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Makes stdout and stderr carry UTF-8 bytes as they are: on Windows the console's output code
// page becomes UTF-8 and both streams leave LF alone, as on POSIX.
void UseUtf8Console();

} // namespace platform
