// The process entry of POSIX hosts, as a function: main() is one call of it,
// and tests that run wmain in a process of their own call it the same way.
#pragma once

namespace layer {

// Converts the arguments to UTF-16 ('/' becomes '\') and calls wmain with
// them, exactly as given (argv[0] is not resolved); returns its result.
int RunWmain(int argc, char** argv);

}  // namespace layer
