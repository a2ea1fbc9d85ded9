// The process entry of programs on POSIX hosts: wmain, through the layer.
#include "platform/posix/entry.h"

int main(int argc, char** argv) {
  return layer::RunWmain(argc, argv);
}
