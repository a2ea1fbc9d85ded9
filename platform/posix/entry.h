// The process entry of POSIX hosts, as a function: main() is one call of it,
// and tests that run wmain in a process of their own call it the same way.
#pragma once

namespace layer {

// The exit code of a start that could not build the arguments, as Windows'
// C runtime ends it.
constexpr int kRuntimeErrorExit = 255;

// Converts the arguments to UTF-16 ('/' becomes '\') and calls wmain with
// them, exactly as given (argv[0] is not resolved); returns its result, or
// kRuntimeErrorExit, with the runtime's message on standard error, when
// there is no memory to convert them.
int RunWmain(int argc, char** argv);

}  // namespace layer
